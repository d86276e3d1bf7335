#include "NB.Core.h"
#include "OV.Connectivity.IPMonitor.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"
#include "Tavro.Config.h"
#include "Tavro.Core.h"
#include "Tavro.Logger.h"
#include "Tavro.Test.Core.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Log.h"
#include "Tavro.Web.h"

#include "OV.MobileDevice.h"
#include "Tavro.Test.FakeMobileDevice.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <mutex>
#include <plist/plist.h>

namespace {

using Tavro::TCore;
using Tavro::TLogLevel;

class TCoreTest : public Tavro::Test::TCoreFixture {
protected:
  void WriteOptions(const std::string& AJSON) {
    Tavro::Test::WriteOwnerOnlyFile(OV::TPathHelper::GetAppDocumentsFile("options.json"), AJSON);
  }
  void WritePort(int APort) { WriteOptions("{\"port\":" + std::to_string(APort) + "}"); }

  static std::vector<std::string> AddressLines(int APort) {
    std::vector<std::string> Lines{"Local addresses (may or may not be bound to any or all):"};
    for (const auto& Address :
         NB::TNimboStandaloneServer::GetLocalIPAddresses(std::to_string(APort)))
      Lines.push_back(Address);
    return Lines;
  }

  static std::vector<std::string> Concat(std::vector<std::string> A,
                                         const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  }

  static bool Answers(int APort) {
    httplib::Client Client("127.0.0.1", APort);
    const auto Response = Client.Get("/ping");
    return Response && Response->status == 200;
  }
};

TEST_F(TCoreTest, StartUpLogsVersionThenActivationThenAddresses) {
  const int Port = Tavro::Test::FreePort();
  WritePort(Port);
  Core = TCore::Create();
  EXPECT_EQ(Capture->Lines(), std::vector<std::string>{Tavro::TTavroConfig::GetAppVersion()});
  EXPECT_FALSE(Core->GetIsActive());
  for (int I = 0; I < 5; ++I)
    QCoreApplication::processEvents();
  ASSERT_TRUE(Core->GetIsActive());
  EXPECT_EQ(Core->GetPort(), Port);
  EXPECT_EQ(Capture->Lines(), Concat({Tavro::TTavroConfig::GetAppVersion(),
                                      "Server is now: Active on Port: " + std::to_string(Port)},
                                     AddressLines(Port)));
  EXPECT_TRUE(Answers(Port));
}

TEST_F(TCoreTest, PortZeroOrLessStaysOffSilently) {
  for (const int Port : {0, -5}) {
    SCOPED_TRACE(Port);
    Tavro::TTavroConfig::ResetCurrent();
    WritePort(Port);
    Capture->Clear();
    CreateCoreAndIdle();
    EXPECT_FALSE(Core->GetIsActive());
    EXPECT_EQ(Capture->Lines(), std::vector<std::string>{Tavro::TTavroConfig::GetAppVersion()});
    EXPECT_TRUE(Events.empty());
  }
}

TEST_F(TCoreTest, PortAboveTheRangeIsRefusedAndTheServerStaysOff) {
  WritePort(70000);
  CreateCoreAndIdle();
  EXPECT_FALSE(Core->GetIsActive());
  EXPECT_EQ(Capture->Lines(),
            (std::vector<std::string>{
                Tavro::TTavroConfig::GetAppVersion(),
                "Port 70000 is outside the range 0 to 65535; the server cannot listen on it",
                "Server is now: Inactive"}));
  Capture->Clear();
  Core->SetIsActive(true);
  EXPECT_FALSE(Core->GetIsActive());
  EXPECT_EQ(Capture->Lines().back(), "Server is now: Inactive");
}

TEST_F(TCoreTest, TakenPortLogsWhyThenInactive) {
  NB::TNimboStandaloneServer Other;
  Other.SetPort(Tavro::Test::FreePort());
  Other.SetIsActive(true);
  ASSERT_TRUE(Other.GetIsActive());
  WritePort(Other.GetPort());
  CreateCoreAndIdle();
  EXPECT_FALSE(Core->GetIsActive());
  const std::string Reason =
      "Port " + std::to_string(Other.GetPort()) +
      " is already in use by another program; choose another port in Options, or stop the other "
      "program";
  EXPECT_EQ(Capture->Lines(), (std::vector<std::string>{Tavro::TTavroConfig::GetAppVersion(),
                                                        Reason, "Server is now: Inactive"}));
  EXPECT_EQ(Capture->LinesWithLevels().at(1).second, TLogLevel::Error);
  EXPECT_EQ(Core->GetStartError(), Reason);
  EXPECT_TRUE(Events.empty());
  // Once the port is free again, a start works and the reason is gone.
  Other.SetIsActive(false);
  Core->SetIsActive(true);
  EXPECT_TRUE(Core->GetIsActive());
  EXPECT_EQ(Core->GetStartError(), "");
}

TEST_F(TCoreTest, ConfirmingTheSamePortChangesNothing) {
  WritePort(Tavro::Test::FreePort());
  CreateCoreAndIdle();
  ASSERT_TRUE(Core->GetIsActive());
  Capture->Clear();
  Events.clear();
  Core->OptionsChanged();
  EXPECT_TRUE(Core->GetIsActive());
  EXPECT_TRUE(Capture->Lines().empty());
  EXPECT_TRUE(Events.empty());
}

TEST_F(TCoreTest, ConfirmingANewPortRestartsTheServerThere) {
  const int OldPort = Tavro::Test::FreePort();
  WritePort(OldPort);
  CreateCoreAndIdle();
  ASSERT_TRUE(Core->GetIsActive());
  Capture->Clear();
  Events.clear();
  const int NewPort = Tavro::Test::FreePort();
  Tavro::TTavroConfig::Update([&](Tavro::TTavroConfig& AConfig) { AConfig.Port = NewPort; });
  Core->OptionsChanged();
  EXPECT_TRUE(Core->GetIsActive());
  EXPECT_EQ(Core->GetPort(), NewPort);
  EXPECT_EQ(Events, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(Capture->Lines(), Concat({"Server is now: Active on Port: " + std::to_string(NewPort)},
                                     AddressLines(NewPort)));
  EXPECT_TRUE(Answers(NewPort));
  EXPECT_FALSE(Answers(OldPort));
}

TEST_F(TCoreTest, ConfirmingAnUnusablePortSwitchesTheServerOff) {
  WritePort(Tavro::Test::FreePort());
  CreateCoreAndIdle();
  ASSERT_TRUE(Core->GetIsActive());
  Capture->Clear();
  Tavro::TTavroConfig::Update([&](Tavro::TTavroConfig& AConfig) { AConfig.Port = 65536; });
  Core->OptionsChanged();
  EXPECT_FALSE(Core->GetIsActive());
  EXPECT_EQ(Capture->Lines(),
            (std::vector<std::string>{
                "Port 65536 is outside the range 0 to 65535; the server cannot listen on it",
                "Server is now: Inactive"}));
}

TEST_F(TCoreTest, RequestLoggingFollowsTheConfirmedOptions) {
  const int Port = Tavro::Test::FreePort();
  WriteOptions("{\"port\":" + std::to_string(Port) + ",\"showDeepDiagnostics\":true}");
  CreateCoreAndIdle();
  ASSERT_TRUE(Core->GetIsActive());
  EXPECT_FALSE(NB::Nimbo().GetLogOptions().Contains(NB::TLogOption::Requests));
  Core->OptionsChanged();
  EXPECT_TRUE(NB::Nimbo().GetLogOptions().Contains(NB::TLogOption::Requests));
  Capture->Clear();
  ASSERT_TRUE(Answers(Port));
  // The router's line reaches the application log through the core.
  EXPECT_EQ(Capture->Lines(), std::vector<std::string>{
                                  "/ping (127.0.0.1 via 127.0.0.1:" + std::to_string(Port) + ")"});
  Tavro::TTavroConfig::Update(
      [&](Tavro::TTavroConfig& AConfig) { AConfig.ShowDeepDiagnostics = false; });
  Core->OptionsChanged();
  EXPECT_FALSE(NB::Nimbo().GetLogOptions().Contains(NB::TLogOption::Requests));
}

TEST_F(TCoreTest, RestartWithUnchangedAddressesLogsOnlyTheServerLine) {
  const int Port = Tavro::Test::FreePort();
  WritePort(Port);
  CreateCoreAndIdle();
  ASSERT_TRUE(Core->GetIsActive());
  Capture->Clear();
  Core->SetIsActive(false);
  EXPECT_FALSE(Core->GetIsActive());
  EXPECT_TRUE(Capture->Lines().empty());
  // Told once the last client is let go, on the UI thread.
  for (int I = 0; I < 1000 && Capture->Lines().empty(); ++I)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(Capture->Lines(), std::vector<std::string>{"Server is now: Inactive"});
  Capture->Clear();
  Core->SetIsActive(true);
  EXPECT_EQ(Capture->Lines(),
            std::vector<std::string>{"Server is now: Active on Port: " + std::to_string(Port)});
}

TEST_F(TCoreTest, AddressChangeWhileOffLogsTheHeaderAlone) {
  WritePort(Tavro::Test::FreePort());
  CreateCoreAndIdle();
  ASSERT_TRUE(Core->GetIsActive());
  Core->SetIsActive(false);
  Capture->Clear();
  Core->IPAddressesChanged();
  EXPECT_EQ(Capture->Lines(),
            std::vector<std::string>{"Local addresses (may or may not be bound to any or all):"});
  Capture->Clear();
  Core->IPAddressesChanged();
  EXPECT_TRUE(Capture->Lines().empty());
}

TEST_F(TCoreTest, DestroyingTheCoreStopsTheServer) {
  const int Port = Tavro::Test::FreePort();
  WritePort(Port);
  CreateCoreAndIdle();
  ASSERT_TRUE(Answers(Port));
  Core.reset();
  EXPECT_FALSE(Answers(Port));
}

std::string DocumentsFile(const std::string& AName) {
  return OV::TPathHelper::GetAppDocumentsFile(AName);
}

// The root dictionary's keys in file order, each with its value as libplist's XML node name.
std::vector<std::string> PlistMembers(const std::string& AFileName) {
  const std::string Text = Tavro::Test::ReadFile(AFileName);
  plist_t Root = nullptr;
  plist_from_xml(Text.data(), static_cast<uint32_t>(Text.size()), &Root);
  std::vector<std::string> Members;
  if (!Root)
    return Members;
  plist_dict_iter Iter = nullptr;
  plist_dict_new_iter(Root, &Iter);
  for (;;) {
    char* Key = nullptr;
    plist_t Value = nullptr;
    plist_dict_next_item(Root, Iter, &Key, &Value);
    if (!Key)
      break;
    std::string Member = Key;
    switch (plist_get_node_type(Value)) {
    case PLIST_STRING: {
      char* S = nullptr;
      plist_get_string_val(Value, &S);
      Member += "=" + std::string(S);
      free(S);
      break;
    }
    case PLIST_BOOLEAN: {
      uint8_t B = 0;
      plist_get_bool_val(Value, &B);
      Member += B ? "=true" : "=false";
      break;
    }
    case PLIST_DICT:
      Member += "={" + std::to_string(plist_dict_get_size(Value)) + "}";
      break;
    default:
      Member += "=?";
    }
    Members.push_back(Member);
    free(Key);
  }
  free(Iter);
  plist_free(Root);
  return Members;
}

TEST_F(TCoreTest, TemplatesAreDeployedAsPropertyLists) {
  WritePort(0);
  CreateCoreAndIdle();
  EXPECT_EQ(PlistMembers(DocumentsFile("ExportOptions.template.plist")),
            (std::vector<std::string>{"destination=export", "manageAppVersionAndBuildNumber=false",
                                      "signingStyle=manual", "stripSwiftSymbols=true",
                                      "uploadBitcode=false", "uploadSymbols=false",
                                      "provisioningProfiles={0}"}));
  EXPECT_EQ(PlistMembers(DocumentsFile("Info.template.plist")),
            std::vector<std::string>{"ApplicationProperties={0}"});
  const std::string Info = Tavro::Test::ReadFile(DocumentsFile("Info.template.plist"));
  EXPECT_EQ(Info.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC", 0),
            0u);
}

TEST_F(TCoreTest, ExistingTemplateIsNeverOverwritten) {
  WritePort(0);
  Tavro::Test::WriteFile(DocumentsFile("ExportOptions.template.plist"), "edited by hand");
  CreateCoreAndIdle();
  EXPECT_EQ(Tavro::Test::ReadFile(DocumentsFile("ExportOptions.template.plist")), "edited by hand");
  EXPECT_FALSE(PlistMembers(DocumentsFile("Info.template.plist")).empty());
}

TEST_F(TCoreTest, MissingResourceWritesNothing) {
  const std::string FileName = DocumentsFile("Nothing.plist");
  TCore::DeployResourceFile("noSuchTemplate", FileName);
  EXPECT_FALSE(OV::TPathHelper::PathExists(FileName));
}

TEST_F(TCoreTest, ReportedExceptionsAreLoggedAsErrors) {
  WritePort(0);
  CreateCoreAndIdle();
  Capture->Clear();
  OV::ExceptionManager()->ExceptionRaised(OV::EConvertError("Bad number"), "frame one\nframe two");
  const std::vector<std::pair<std::string, TLogLevel>> Expected{
      {"Exception - EConvertError: Bad number", TLogLevel::Error},
      {"frame one\\r\\nframe two", TLogLevel::Error}};
  EXPECT_EQ(Capture->LinesWithLevels(), Expected);
}

TEST_F(TCoreTest, DeviceArrivalsAndDeparturesAreLogged) {
  const auto Devices = std::make_shared<Tavro::Test::TFakeMobileDeviceAPI>();
  OV::TMobileDeviceMonitor::Current().SetAPI(Devices);
  WritePort(0);
  CreateCoreAndIdle();
  Devices->Arrive("early", {"EARLY", {{"BuildVersion", "1"}}, 0});
  Core->Start();
  EXPECT_TRUE(OV::TMobileDeviceMonitor::Current().IsActive());
  Capture->Clear();
  Devices->Arrive("h", {"00008101-000A1B2C3D4E5F60",
                        {{"DeviceName", "Work phone"},
                         {"ProductVersion", "17.2"},
                         {"BuildVersion", "21C62"},
                         {"HardwareModel", "iPhone13,2"}},
                        0});
  Devices->Leave("h");
  EXPECT_EQ(Capture->Lines(),
            (std::vector<std::string>{
                "Connected: Work phone (00008101-000A1B2C3D4E5F60) - 17.2 (21C62) iPhone13,2",
                "Disconnected: Work phone (00008101-000A1B2C3D4E5F60) - 17.2 (21C62) iPhone13,2"}));
  OV::TMobileDeviceMonitor::Current().SetAPI(std::make_shared<Tavro::Test::TFakeMobileDeviceAPI>());
}

} // namespace
