#include "NB.Core.h"
#include "OV.Connectivity.IPMonitor.h"
#include "OV.IOUtils.Helpers.h"
#include "Tavro.AccessPolicy.h"
#include "Tavro.Config.h"
#include "Tavro.Core.h"
#include "Tavro.Logger.h"
#include "Tavro.Test.Core.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Log.h"
#include "Tavro.Web.h"

#include <QCoreApplication>
#include <QString>
#include <QSysInfo>
#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using Tavro::TAccessPolicy;
using Tavro::TCore;
using Tavro::TTavroConfig;
using Tavro::Test::SendRawFrom;
using Tavro::Test::TRawResponse;

// The service as it runs: the core with its listener on a free loopback port, the router set up
// by the service, and the settings read from options.json.
class TAccessPolicyTest : public Tavro::Test::TCoreFixture {
protected:
  // Starts the core with AOptions (a JSON object's members) on a free port.
  void StartCore(const std::string& AOptions) {
    Port = Tavro::Test::FreePort();
    Tavro::Test::WriteOwnerOnlyFile(OV::TPathHelper::GetAppDocumentsFile("options.json"),
                                    "{\"port\":" + std::to_string(Port) +
                                        (AOptions.empty() ? "" : "," + AOptions) + "}");
    CreateCoreAndIdle();
    ASSERT_TRUE(Core->GetIsActive()) << testing::PrintToString(Capture->Lines());
  }

  // As the options window does: change the settings, then tell the core.
  void ConfirmOptions(const std::function<void(TTavroConfig&)>& AChange) {
    TTavroConfig::Update(AChange);
    Core->OptionsChanged();
  }

  TRawResponse Get(const std::string& AFrom, const std::string& APath,
                   const std::string& AExtraHeaders = "") const {
    return SendRawFrom(AFrom, "127.0.0.1", Port,
                       "GET " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + AExtraHeaders +
                           "Connection: close\r\n\r\n");
  }

  int Port = 0;
};

// 127.0.0.2 stands for a client elsewhere on the network; 127.0.0.1 is this machine, which is
// always served.
TEST_F(TAccessPolicyTest, ClientsOutsideTheAllowedRangesAreRefusedWith403) {
  struct TCase {
    std::vector<std::string> AllowedClients;
    int OutsiderStatus;
  };
  const TCase Cases[] = {
      {{}, 200},
      {{"10.0.0.0/8"}, 403},
      {{"10.0.0.0/8", "127.0.0.0/30"}, 200},
      {{"127.0.0.2"}, 200},
      {{"127.0.0.3/32", "fd00::/8"}, 403},
      {{"::/0"}, 403},
  };
  StartCore("");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.AllowedClients));
    ConfirmOptions([&](TTavroConfig& AConfig) { AConfig.AllowedClients = Case.AllowedClients; });
    Capture->Clear();
    const TRawResponse Outsider = Get("127.0.0.2", "/ping");
    EXPECT_EQ(Outsider.Status, Case.OutsiderStatus);
    if (Case.OutsiderStatus == 403) {
      EXPECT_EQ(Outsider.Body, TAccessPolicy::cOutsideText);
      EXPECT_EQ(Capture->Lines(),
                std::vector<std::string>{"Refused connection from 127.0.0.2: the address is not "
                                         "among the allowed clients"});
    } else {
      EXPECT_TRUE(Capture->Lines().empty());
    }
    EXPECT_EQ(Get("127.0.0.1", "/ping").Status, 200);
  }
}

TEST_F(TAccessPolicyTest, UnreadableRangeIsLoggedOnceAndServesNoOne) {
  StartCore(R"("allowedClients":["192.168.1.0/33","somewhere.example"])");
  const std::vector<std::pair<std::string, Tavro::TLogLevel>> Reported{
      {"Allowed client \"192.168.1.0/33\" is neither an address nor an address range such as "
       "192.168.1.0/24; it is ignored",
       Tavro::TLogLevel::Error},
      {"Allowed client \"somewhere.example\" is neither an address nor an address range such as "
       "192.168.1.0/24; it is ignored",
       Tavro::TLogLevel::Error}};
  auto Lines = Capture->LinesWithLevels();
  EXPECT_EQ(std::vector(Lines.begin() + 1, Lines.begin() + 3), Reported);
  // Nothing readable is left, which must not mean everyone.
  EXPECT_EQ(Get("127.0.0.2", "/ping").Status, 403);
  EXPECT_EQ(Get("127.0.0.1", "/ping").Status, 200);
  Capture->Clear();
  ConfirmOptions([](TTavroConfig& AConfig) { AConfig.AllowedClients.push_back("127.0.0.2"); });
  EXPECT_TRUE(Capture->Lines().empty());
  EXPECT_EQ(Get("127.0.0.2", "/ping").Status, 200);
}

// A token no client could send, or one of blanks alone, closes the service (but /ping) instead
// of opening it.
TEST_F(TAccessPolicyTest, UnusableTokenRefusesEveryGuardedRequest) {
  struct TCase {
    std::string Token;
    std::string Sent;
    std::string Why;
  };
  const TCase Cases[] = {
      {std::string("abc\x01") + "def", "abcdef", "holds a control character"},
      {std::string(300, 'a'), std::string(300, 'a'), "longer than 256 characters"},
      {"abc\xC2\x85"
       "def",
       "abcdef", "holds a control character"},
      {"   ", "", "made of blanks or control characters only"},
      {" \t\r\n ", "x", "made of blanks or control characters only"},
  };
  StartCore("");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.Token));
    Capture->Clear();
    ConfirmOptions([&](TTavroConfig& AConfig) { AConfig.AccessToken = Case.Token; });
    EXPECT_EQ(Get("127.0.0.1", "/info", "Authorization: Bearer " + Case.Sent + "\r\n").Status, 401);
    EXPECT_EQ(Get("127.0.0.1", "/info").Status, 401);
    EXPECT_EQ(Get("127.0.0.1", "/ping").Status, 200);
    const auto Lines = Capture->Lines();
    EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&](const std::string& ALine) {
      return ALine.find("access token in the settings ") != std::string::npos &&
             ALine.find(Case.Why) != std::string::npos;
    })) << testing::PrintToString(Lines);
  }
}

TEST_F(TAccessPolicyTest, AccessTokenIsRequiredForEverythingButPing) {
  const std::string Token = "Zq8Lw2NcR5tY7uVb3XmK9pJd4HsG6fAe";
  struct TCase {
    const char* Path;
    std::string Authorization;
    int Status;
  };
  const TCase Cases[] = {
      {"/ping", "", 200},
      {"/ping", "Bearer wrong", 200},
      {"/info", "", 401},
      {"/info", "Bearer", 401},
      {"/info", "Bearer wrong", 401},
      {"/info", "Bearer " + Token + "x", 401},
      {"/info", "Basic " + Token, 401},
      {"/info", Token, 401},
      {"/info", "Bearer " + Token, 200},
      {"/info", "bearer  " + Token + " ", 200},
      {"/no/such/path", "", 401},
  };
  StartCore(R"("showDeepDiagnostics":true,"accessToken":")" + Token + "\"");
  Core->OptionsChanged(); // request logging on, so that every request line is logged
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Path) + " with \"" + Case.Authorization + "\"");
    const TRawResponse Response =
        Get("127.0.0.1", Case.Path,
            Case.Authorization.empty() ? "" : "Authorization: " + Case.Authorization + "\r\n");
    EXPECT_EQ(Response.Status, Case.Status);
    if (Case.Status == 401) {
      EXPECT_EQ(Response.Header("WWW-Authenticate"), "Bearer");
      EXPECT_EQ(Response.Body, TAccessPolicy::cUnauthorizedText);
    } else {
      EXPECT_EQ(Response.Header("WWW-Authenticate"), "");
    }
  }
  EXPECT_TRUE(Capture->Contains("Refused GET /info from 127.0.0.1: no access token"));
  EXPECT_TRUE(Capture->Contains("Refused GET /info from 127.0.0.1: wrong access token"));
  EXPECT_TRUE(Capture->Contains("/info (127.0.0.1 via 127.0.0.1)"));
  for (const auto& Line : Capture->Lines())
    EXPECT_EQ(Line.find(Token), std::string::npos) << Line;
  // Cleared, the token is asked for no more.
  ConfirmOptions([](TTavroConfig& AConfig) { AConfig.AccessToken.clear(); });
  EXPECT_EQ(Get("127.0.0.1", "/info").Status, 200);
}

// A client that is not served is answered when its connection is accepted: nothing of what it
// sends is waited for, parsed or routed, and it cannot make the listener read much.
TEST_F(TAccessPolicyTest, ClientsOutsideTheAllowedRangesAreRefusedBeforeTheirRequestIsRead) {
  StartCore(R"("allowedClients":["10.0.0.0/8"])");
  // Half a request: a listener that read it would wait for the rest (and answer 408 at last).
  const TRawResponse Half = SendRawFrom("127.0.0.2", "127.0.0.1", Port, "GET /ping HTTP/1.1\r\n");
  EXPECT_EQ(Half.Status, 403);
  EXPECT_EQ(Half.Body, TAccessPolicy::cOutsideText);
  EXPECT_EQ(Half.Header("Connection"), "close");
  const std::string Flood = "POST /system/extensionfiles HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n1;n=" +
                            std::string(64 * 1024 * 1024, 'e');
  size_t Sent = 0;
  const TRawResponse Flooded = SendRawFrom("127.0.0.2", "127.0.0.1", Port, Flood, &Sent);
  EXPECT_EQ(Flooded.Status, 403);
  EXPECT_LT(Sent, 32u * 1024 * 1024);
  for (const auto& Line : Capture->Lines())
    EXPECT_EQ(Line.find("extensionfiles"), std::string::npos) << Line;
  EXPECT_EQ(Get("127.0.0.1", "/ping").Status, 200);
}

// A web page whose own name is made to lead to this machine (DNS rebinding) sends that name as
// Host; only this machine's names, addresses and the names the settings allow are served.
TEST_F(TAccessPolicyTest, RequestsNamingAnotherHostAreRefused) {
  const std::string Machine = QSysInfo::machineHostName().toLower().toStdString();
  const std::string Short = Machine.substr(0, Machine.find('.'));
  struct TCase {
    std::string Host;
    int Status;
  };
  const TCase Cases[] = {
      {"127.0.0.1", 200},
      {"127.0.0.1:8088", 200},
      {"192.0.2.7:8088", 200},
      {"[::1]:8088", 200},
      {"[fe80::1]", 200},
      {"localhost", 200},
      {"LocalHost:8088", 200},
      {"localhost.", 200},
      {Machine, 200},
      {Short + ".local:8088", 200},
      {Short + ".LOCAL.", 200},
      {"ide.example.com", 200},
      {"IDE.Example.com:8088", 200},
      {"evil.example", 403},
      {"evil.example:8088", 403},
      {"127.0.0.1.evil.example", 403},
      {"localhost.evil.example", 403},
      {Short + ".evil.example", 403},
      {"example.com", 403},
      {"127.1", 403},
  };
  StartCore(R"("allowedHosts":["ide.example.com",""])");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Host);
    Capture->Clear();
    const TRawResponse Response =
        SendRawFrom("127.0.0.1", "127.0.0.1", Port,
                    "GET /info HTTP/1.1\r\nHost: " + Case.Host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Response.Status, Case.Status);
    if (Case.Status == 403) {
      EXPECT_EQ(Response.Body, TAccessPolicy::cHostText);
      EXPECT_EQ(Capture->Lines(),
                std::vector<std::string>{"Refused GET /info from 127.0.0.1: the host "
                                         "name \"" +
                                         Case.Host +
                                         "\" is not one of this machine's names; list it in "
                                         "allowedHosts in the settings to serve it"});
    }
  }
  // An IDE that looks for the service may still find it, under any name.
  EXPECT_EQ(Get("127.0.0.1", "/ping", "").Status, 200);
  EXPECT_EQ(SendRawFrom("127.0.0.1", "127.0.0.1", Port,
                        "GET /ping HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n")
                .Status,
            200);
  // HTTP/1.0 may name no host at all.
  EXPECT_EQ(SendRawFrom("127.0.0.1", "127.0.0.1", Port, "GET /info HTTP/1.0\r\n\r\n").Status, 200);
  ConfirmOptions([](TTavroConfig& AConfig) { AConfig.AllowedHosts = {"*"}; });
  EXPECT_EQ(SendRawFrom("127.0.0.1", "127.0.0.1", Port,
                        "GET /info HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n")
                .Status,
            200);
}

TEST_F(TAccessPolicyTest, BothChecksApplyAndTheAddressComesFirst) {
  StartCore(R"("allowedClients":["10.0.0.0/8"],"accessToken":"t0k3n")");
  EXPECT_EQ(Get("127.0.0.2", "/info", "Authorization: Bearer t0k3n\r\n").Status, 403);
  EXPECT_EQ(Get("127.0.0.2", "/info").Status, 403);
  EXPECT_EQ(Get("127.0.0.1", "/info").Status, 401);
  EXPECT_EQ(Get("127.0.0.1", "/info", "Authorization: Bearer t0k3n\r\n").Status, 200);
}

TEST_F(TAccessPolicyTest, LoopbackBindAddressServesThisMachineOnly) {
  StartCore(R"("bindAddress":"127.0.0.1")");
  const std::string Bound = "127.0.0.1:" + std::to_string(Port);
  EXPECT_EQ(Core->GetServer().GetBoundIPAddresses(), std::vector<std::string>{Bound});
  const auto Lines = Capture->Lines();
  EXPECT_EQ(std::vector(Lines.end() - 2, Lines.end()),
            (std::vector<std::string>{"Local addresses (may or may not be bound to any or all):",
                                      Bound}));
  EXPECT_EQ(SendRawFrom("", "127.0.0.1", Port, "GET /ping HTTP/1.1\r\nHost: h\r\n\r\n").Status,
            200);
  // Another address of the machine is not listened on.
  EXPECT_EQ(SendRawFrom("", "127.0.0.2", Port, "GET /ping HTTP/1.1\r\nHost: h\r\n\r\n").Status, 0);
}

TEST_F(TAccessPolicyTest, ConfirmingANewBindAddressRestartsTheServerThere) {
  StartCore("");
  EXPECT_EQ(Core->GetServer().GetBindAddress(), "0.0.0.0");
  EXPECT_EQ(SendRawFrom("", "127.0.0.2", Port, "GET /ping HTTP/1.1\r\nHost: h\r\n\r\n").Status,
            200);
  Events.clear();
  ConfirmOptions([](TTavroConfig& AConfig) { AConfig.BindAddress = "127.0.0.1"; });
  EXPECT_TRUE(Core->GetIsActive());
  EXPECT_EQ(Events, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(Core->GetServer().GetBindAddress(), "127.0.0.1");
  EXPECT_EQ(SendRawFrom("", "127.0.0.2", Port, "GET /ping HTTP/1.1\r\nHost: h\r\n\r\n").Status, 0);
  // The same address again changes nothing.
  Events.clear();
  ConfirmOptions([](TTavroConfig& AConfig) { AConfig.BindAddress = "127.0.0.1"; });
  EXPECT_TRUE(Events.empty());
  Capture->Clear();
  ConfirmOptions([](TTavroConfig& AConfig) { AConfig.BindAddress = "my-mac.local"; });
  EXPECT_FALSE(Core->GetIsActive());
  EXPECT_EQ(
      Capture->Lines(),
      (std::vector<std::string>{
          "Bind address \"my-mac.local\" is not an IP address; the server cannot listen on it",
          "Server is now: Inactive"}));
}

TEST(TAccessPolicyUnitTest, RangesAreSplitAtCommasAndLineBreaks) {
  EXPECT_EQ(TAccessPolicy::SplitRanges(" 10.0.0.0/8,\n192.168.1.5 ,,\r\nfd00::/8\n"),
            (std::vector<std::string>{"10.0.0.0/8", "192.168.1.5", "fd00::/8"}));
  EXPECT_TRUE(TAccessPolicy::SplitRanges(" \n, ").empty());
}

TEST(TAccessPolicyUnitTest, AddressesAndRangesAreReadByTheNetworkLibrary) {
  for (const char* Text : {"10.0.0.5", "192.168.1.0/24", "fd00::/8", "::1", "0.0.0.0/0"})
    EXPECT_TRUE(TAccessPolicy::IsAddressRange(Text)) << Text;
  for (const char* Text : {"", "10.0.0", "10.0.0.0/33", "fd00::/129", "10.0.0.0/", "host/8",
                           "10.0.0.0/8/8", "256.0.0.1"})
    EXPECT_FALSE(TAccessPolicy::IsAddressRange(Text)) << Text;
  EXPECT_TRUE(TAccessPolicy::IsAddress("::"));
  EXPECT_FALSE(TAccessPolicy::IsAddress("10.0.0.0/8"));
}

// Prefixes that do not end at a byte, host bits written in the range, and the two families,
// which never match each other.
TEST(TAccessPolicyUnitTest, AnAddressIsServedWhenItsLeadingBitsAreTheRangesOnes) {
  struct TCase {
    const char* Range;
    const char* Address;
    bool Served;
  };
  const TCase Cases[] = {
      {"192.168.16.0/20", "192.168.31.255", true},
      {"192.168.16.0/20", "192.168.32.1", false},
      {"192.168.16.0/20", "192.168.15.255", false},
      {"10.0.0.5/24", "10.0.0.200", true},
      {"10.0.0.5/24", "10.0.1.5", false},
      {"10.0.0.5", "10.0.0.5", true},
      {"10.0.0.5", "10.0.0.6", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"fd00::/7", "fdff::1", true},
      {"fd00::/7", "fe00::1", false},
      {"2001:db8::1/127", "2001:db8::", true},
      {"2001:db8::1/127", "2001:db8::2", false},
      {"::/0", "10.0.0.1", false},
      {"::ffff:10.0.0.0/104", "10.0.0.1", false},
      {"10.0.0.0/8", "not an address", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Range) + " " + Case.Address);
    Tavro::TTavroConfig Config;
    Config.AllowedClients = {Case.Range};
    TAccessPolicy Policy;
    Policy.Apply(Config);
    EXPECT_EQ(Policy.CheckClient(Case.Address).IsServed(), Case.Served);
  }
}

} // namespace
