#include "OV.Base64.Helpers.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.Json.h"
#include "Tavro.Config.h"
#include "Tavro.Core.h"
#include "Tavro.Test.Core.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Profiles.h"
#include "Tavro.WebAction.Profiles.h"
#include "Tavro.WebAction.System.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The running service under load from several clients at once while its settings change and its
// listener is switched off and on again. Besides checking every answer, this is what the
// ThreadSanitizer build (scripts/test --tsan) runs to find races between the listener, the
// request workers, the settings and the UI thread.
namespace {

using OV::TJSON;
using namespace std::chrono_literals;

// Every settings change of these tests goes through here, as the options window makes one: the
// change, then saved.
void ChangeSettings(const std::function<void(Tavro::TTavroConfig&)>& AChange) {
  Tavro::TTavroConfig::Update(AChange);
}

// Lets the UI thread's loop run for about AMilliseconds.
void Pump(int AMilliseconds) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < Until);
}

// Runs the UI thread's loop until ACondition holds, at most about ASeconds; answers ACondition.
bool PumpUntil(const std::function<bool()>& ACondition, int ASeconds) {
  for (int I = 0; I < ASeconds * 100 && !ACondition(); ++I)
    Pump(10);
  return ACondition();
}

class TServiceLoadTest : public Tavro::Test::TCoreFixture {
protected:
  static void SetUpTestSuite() {
    TCoreFixture::SetUpTestSuite();
    static std::once_flag Configured;
    std::call_once(Configured, [] {
      Tavro::TWebActionProfilesConfig::Configure();
      Tavro::TWebActionSystemConfig::Configure();
    });
  }

  void SetUp() override {
    TCoreFixture::SetUp();
    InstallProfiles();
    Share = MakeExtension();
    Port = Tavro::Test::FreePort();
    Tavro::Test::WriteOwnerOnlyFile(OV::TPathHelper::GetAppDocumentsFile("options.json"),
                                    "{\"port\":" + std::to_string(Port) +
                                        ",\"bindAddress\":\"127.0.0.1\"}");
    CreateCoreAndIdle();
    ASSERT_TRUE(PumpUntil([this] { return Core->GetIsActive(); }, 10));
  }

  // A few profiles of different kinds in the Xcode folder; the fake security tool decodes each
  // into its own property list.
  void InstallProfiles() {
    const std::vector<std::pair<std::string, Tavro::Test::TFixtureKind>> Kinds = {
        {"Development", Tavro::Test::TFixtureKind::Development},
        {"Ad Hoc", Tavro::Test::TFixtureKind::AdHoc},
        {"App Store", Tavro::Test::TFixtureKind::AppStore},
        {"Enterprise", Tavro::Test::TFixtureKind::Enterprise}};
    auto& Security = Tools.Tool("/usr/bin/security");
    for (size_t I = 0; I < Kinds.size(); ++I) {
      Tavro::Test::TProfileFixture Fixture;
      Fixture.Kind = Kinds[I].second;
      Fixture.Name = Kinds[I].first;
      const std::string FileName = "load-" + std::to_string(I) + ".mobileprovision";
      const std::string Plist = Tavro::Test::WriteProfile(
          Tavro::Test::XcodeProfilesFolder(Home.Path()) + "/" + FileName, Fixture);
      Security.When("cms -D -i */" + FileName).Answer(Plist);
      ProfileNames.insert(Fixture.Name);
    }
  }

  // A built app extension in Xcode's DerivedData of this home.
  std::string MakeExtension() {
    const std::string Folder = Home.Path() +
                               "/Library/Developer/Xcode/DerivedData/Widgets-abc/Build/Products/"
                               "Debug-iphoneos/Share.appex";
    Tavro::Test::WriteFile(Folder + "/Info.plist", "<plist/>");
    Tavro::Test::WriteFile(Folder + "/Base.lproj/Main.strings", "\"a\" = \"b\";");
    Tavro::Test::WriteFile(Folder + "/Share", std::string(50000, 'x'));
    return Folder;
  }

  // What is wrong with the envelope of a /profiles/profiles answer; empty when nothing is.
  std::string CheckProfiles(const TJSON& AEnvelope) const {
    const TJSON& Results = AEnvelope.at("Results");
    if (!Results.is_array() || Results.size() != ProfileNames.size())
      return "not every profile listed: " + AEnvelope.dump();
    std::set<std::string> Names;
    for (const TJSON& Profile : Results)
      Names.insert(Profile.at("ProfileName").get<std::string>());
    return Names == ProfileNames ? "" : "other profiles listed: " + AEnvelope.dump();
  }

  // The same for /system/extensionfiles: one zip archive holding the extension's files.
  static std::string CheckExtensionFiles(const TJSON& AEnvelope) {
    const TJSON& Results = AEnvelope.at("Results");
    if (!Results.is_array() || Results.size() != 1 || !Results[0].is_string())
      return "not one archive: " + AEnvelope.dump();
    const std::string Archive = OV::TBase64Helper::DecodeDecompress(Results[0]);
    if (Archive.rfind("PK\x03\x04", 0) != 0)
      return "not a zip archive";
    for (const char* Name : {"Info.plist", "Base.lproj/Main.strings", "Share"})
      if (Archive.find(Name) == std::string::npos)
        return std::string("archive without ") + Name;
    return "";
  }

  using TRequest = std::function<httplib::Result(httplib::Client&)>;
  using TCheck = std::function<std::string(const TJSON&)>;

  // One client on a thread of its own, asking again and again until Done.
  struct TClient {
    std::string Name;
    TRequest Request;
    TCheck Check;
    std::atomic<int> Answered{0};
    std::atomic<int> Refused{0};
    // The listener phase (below) of the last request answered.
    std::atomic<int> AnsweredInPhase{-1};
  };

  void RunClient(TClient& AClient) {
    httplib::Client Http("127.0.0.1", Port);
    Http.set_keep_alive(true);
    Http.set_connection_timeout(5, 0);
    // Generous: the ThreadSanitizer build runs this many times slower.
    Http.set_read_timeout(60, 0);
    Http.set_write_timeout(60, 0);
    // The phase in which the kept-alive connection was last used; -1 with none open.
    int ConnectionPhase = -1;
    while (!Done) {
      const int Before = Phase;
      const httplib::Result Response = AClient.Request(Http);
      if (!Response) {
        // Refused or cut off: right only while the listener is off or going off, or for a
        // kept-alive connection from before it went off.
        if (Before % 2 == 1 || Phase != Before ||
            (ConnectionPhase != -1 && ConnectionPhase != Before)) {
          ++AClient.Refused;
          std::this_thread::sleep_for(2ms);
        } else {
          Fail(AClient.Name + ": no answer while the listener was on (" +
               httplib::to_string(Response.error()) + ")");
        }
        Http.stop();
        ConnectionPhase = -1;
        continue;
      }
      ConnectionPhase = Before;
      if (const std::string Wrong = CheckAnswer(*Response, AClient.Check); !Wrong.empty()) {
        Fail(AClient.Name + ": " + Wrong);
        continue;
      }
      ++AClient.Answered;
      AClient.AnsweredInPhase = Before;
    }
  }

  // What is wrong with an answer; empty when it is 200 with a successful JSON envelope that
  // passes ACheck.
  static std::string CheckAnswer(const httplib::Response& AResponse, const TCheck& ACheck) {
    if (AResponse.status != 200 || AResponse.get_header_value("Content-Type") != "application/json")
      return "answered " + std::to_string(AResponse.status) + " " + AResponse.body;
    const TJSON Envelope = TJSON::parse(AResponse.body, nullptr, false);
    if (Envelope.is_discarded() || !Envelope.is_object() || !Envelope.contains("Results") ||
        Envelope.value("StatusCode", -1) != 0)
      return "not a successful envelope: " + AResponse.body;
    try {
      return ACheck(Envelope);
    } catch (const std::exception& E) {
      return std::string("unexpected results (") + E.what() + "): " + AResponse.body;
    }
  }

  void Fail(const std::string& AWhat) {
    std::lock_guard Guard(FailuresLock);
    if (Failures.size() < 20)
      Failures.push_back(AWhat);
  }

  // Switches the listener off and on again. Odd phases are the times the listener is (or may
  // be) off. Switching off may finish after SetIsActive returns, and until it has, the port may
  // still be taken: the start is tried again until it works.
  void Restart() {
    ++Phase;
    Core->SetIsActive(false);
    ASSERT_TRUE(PumpUntil([this] { return !Core->GetIsActive(); }, 30));
    ASSERT_TRUE(PumpUntil(
        [this] {
          Core->SetIsActive(true);
          return Core->GetIsActive();
        },
        30));
    ++Phase;
  }

  Tavro::Test::TFakeTools Tools;
  std::set<std::string> ProfileNames;
  std::string Share;
  int Port = 0;
  std::atomic<int> Phase{0};
  std::atomic<bool> Done{false};
  std::mutex FailuresLock;
  std::vector<std::string> Failures;
};

TEST_F(TServiceLoadTest, ClientsGetWellFormedAnswersWhileSettingsChangeAndTheListenerRestarts) {
  const std::string ExtensionRequest = TJSON{{"extensions", {Share}}}.dump();
  std::vector<std::unique_ptr<TClient>> Clients;
  for (int I = 0; I < 2; ++I) {
    Clients.push_back(std::make_unique<TClient>());
    Clients.back()->Name = "profiles " + std::to_string(I);
    Clients.back()->Request = [](httplib::Client& AHttp) {
      return AHttp.Get("/profiles/profiles");
    };
    Clients.back()->Check = [this](const TJSON& AEnvelope) { return CheckProfiles(AEnvelope); };
    Clients.push_back(std::make_unique<TClient>());
    Clients.back()->Name = "extension files " + std::to_string(I);
    Clients.back()->Request = [ExtensionRequest](httplib::Client& AHttp) {
      return AHttp.Post("/system/extensionfiles", ExtensionRequest, "application/json");
    };
    Clients.back()->Check = CheckExtensionFiles;
  }
  std::vector<std::thread> Threads;
  for (auto& Client : Clients)
    Threads.emplace_back([this, &Client] { RunClient(*Client); });

  // The settings the requests may read change under them, in ways that leave the answers the
  // same: this machine is always served, and request logging only adds log lines.
  for (int Round = 0; Round < 3 && !HasFatalFailure(); ++Round) {
    for (int Change = 0; Change < 8; ++Change) {
      ChangeSettings([Change](Tavro::TTavroConfig& AConfig) {
        AConfig.ShowDeepDiagnostics = Change % 2 == 0;
        AConfig.AllowedClients =
            Change % 4 < 2 ? std::vector<std::string>{"10.0.0.0/8"} : std::vector<std::string>{};
        AConfig.NotarizationSleepTime = Change;
      });
      Core->OptionsChanged();
      Pump(20);
    }
    Restart();
  }
  // Every client is served by the listener as it is after the last restart.
  const bool AllServedAfterwards = PumpUntil(
      [&] {
        for (const auto& Client : Clients)
          if (Client->AnsweredInPhase.load() != Phase.load())
            return false;
        return true;
      },
      60);
  Done = true;
  for (auto& Thread : Threads)
    Thread.join();

  EXPECT_TRUE(AllServedAfterwards);
  EXPECT_EQ(Failures, std::vector<std::string>{});
  for (const auto& Client : Clients)
    EXPECT_GT(Client->Answered.load(), 0)
        << Client->Name << " (" << Client->Refused.load() << " refused)";
  EXPECT_TRUE(Core->GetIsActive());
  httplib::Client Http("127.0.0.1", Port);
  const auto Ping = Http.Get("/ping");
  ASSERT_TRUE(Ping);
  EXPECT_EQ(Ping->status, 200);
}

} // namespace
