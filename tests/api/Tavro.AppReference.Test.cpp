#include "OV.Json.h"
#include "OV.OSDevice.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Web.h"
#include "Tavro.WebAction.ALTool.h"
#include "Tavro.WebAction.System.h"
#include "Tavro.WebAction.Xcode.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace fs = std::filesystem;
using OV::TJSON;
using Tavro::Test::TLogCapture;

namespace {

// The four endpoints that work on an app of the scratch folder, each with the code it refuses a
// reference with (notifylaunch answers success whatever happens, and only logs the refusal).
struct TEndpoint {
  std::string Path;
  int Code;
  TJSON Extra;
};

const TEndpoint cEndpoints[] = {
    {"/xcode/deployios", 906, {{"deviceid", "iPhone_0123ABC"}, {"buildkind", 2}}},
    {"/xcode/deployios", 906, {{"deviceid", "0123ABC"}, {"buildkind", 0}}},
    {"/xcode/notifylaunch", 0, {{"deviceid", "0123ABC"}}},
    {"/system/showapp", 900, TJSON::object()},
    {"/altool/uploadipa", 901, {{"appleid", "me@example.com"}, {"password", "x"}}},
};

// One member made wrong, and what the refusal must say.
struct TCase {
  std::string Name;
  // Null leaves the member out.
  std::optional<TJSON> Value;
  // The whole refusal, or, for the path checks, a part of it.
  std::string Refusal;
  bool Whole = true;
};

std::vector<TCase> CasesFor(const std::string& AMember) {
  const std::string Refused = "Refused request member \"" + AMember + "\": ";
  const bool IsFile = AMember == "filename";
  const size_t Bound = IsFile ? 1024 : 255;
  return {
      {"missing", std::nullopt, Refused + "it is missing"},
      {"empty", TJSON(""), Refused + "it is empty"},
      {"number", TJSON(17), Refused + "it must be a string, not a number"},
      {"null", TJSON(nullptr), Refused + "it must be a string, not null"},
      {"array", TJSON::array({"Project.app"}), Refused + "it must be a string, not an array"},
      {"object", TJSON::object(), Refused + "it must be a string, not an object"},
      {"dot-dot", TJSON(".."),
       IsFile ? "\"filename\" must be a path inside the scratch folder, without \"..\""
              : "\"" + AMember + "\" must be a single folder name",
       false},
      {"absolute", TJSON("/tmp/Project.app"),
       IsFile ? "\"filename\" must be a path inside the scratch folder, not an absolute path"
              : "\"" + AMember + "\" must be a single folder name",
       false},
      {"too long", TJSON(std::string(600000, 'a')),
       Refused + "it is longer than " + std::to_string(Bound) + " bytes"},
  };
}

class TAppReferenceTest : public Tavro::Test::TListenerTest {
protected:
  static void SetUpTestSuite() {
    static std::once_flag Configured;
    std::call_once(Configured, [] {
      Tavro::TTavroWeb::Configure();
      Tavro::TWebActionXcodeConfig::Configure();
      Tavro::TWebActionSystemConfig::Configure();
      Tavro::TWebActionALToolConfig::Configure();
      Tavro::Test::CaptureApplicationLog();
    });
  }

  void SetUp() override {
    OV::TOSDevice::SetRevealHandler(
        [this](const std::vector<std::string>& AFiles) { Revealed += AFiles.size(); });
    // Everything the valid reference names is there: a refusal is never a missing file.
    fs::create_directories(Scratch + "/Project.app");
    // Made before any request, so that a tool run would be recorded.
    ASSERT_EQ(ToolCalls(), 0u);
    StartListener();
  }
  void TearDown() override {
    OV::TOSDevice::SetRevealHandler(nullptr);
    TListenerTest::TearDown();
  }

  size_t ToolCalls() {
    size_t Calls = 0;
    for (const char* Tool :
         {"/usr/bin/xcrun", "/usr/bin/xcodebuild", "/usr/bin/codesign", "/usr/bin/security"})
      Calls += Tools.Tool(Tool).CallCount();
    return Calls;
  }

  Tavro::Test::TTempHome Home;
  Tavro::Test::TFakeTools Tools;
  std::string Scratch = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";
  size_t Revealed = 0;
};

} // namespace

TEST_F(TAppReferenceTest, EveryEndpointRefusesABadMemberByNameAndRunsNothing) {
  for (const TEndpoint& Endpoint : cEndpoints)
    for (const std::string Member : {"user", "profile", "filename"})
      for (const TCase& Case : CasesFor(Member)) {
        SCOPED_TRACE(Endpoint.Path + " " + Endpoint.Extra.dump() + " " + Member + " " + Case.Name);
        TJSON Body = {{"user", "dev"}, {"profile", "MyMac"}, {"filename", "Project.app"}};
        Body.update(Endpoint.Extra);
        if (Case.Value)
          Body[Member] = *Case.Value;
        else
          Body.erase(Member);
        TLogCapture::Instance().Clear();
        const TJSON Answer = Tavro::Test::PostJSON(*Client, Endpoint.Path, Body.dump());
        const std::string Text = Answer.value("StatusText", "");
        EXPECT_EQ(Answer.value("StatusCode", -1), Endpoint.Code) << Answer.dump();
        // Where the answer cannot say it, the log does.
        const std::string Said = Endpoint.Code != 0 ? Text
                                 : TLogCapture::Instance().Lines().empty()
                                     ? ""
                                     : TLogCapture::Instance().Lines().back();
        if (Endpoint.Code == 0) {
          EXPECT_EQ(Text, "");
        }
        if (Case.Whole && Endpoint.Code != 0) {
          EXPECT_EQ(Said, Case.Refusal);
        } else {
          EXPECT_NE(Said.find(Case.Refusal), std::string::npos) << Said;
        }
        for (const std::string& Line : TLogCapture::Instance().Lines())
          EXPECT_LT(Line.size(), 20000u) << "a value was logged whole";
      }
  EXPECT_EQ(ToolCalls(), 0u);
  EXPECT_EQ(Revealed, 0u);
  EXPECT_TRUE(fs::is_directory(Scratch + "/Project.app"));
}

// An identifier passed to a tool is bounded too: a device identifier of 600,000 letters is
// refused by name before anything is logged or run.
TEST_F(TAppReferenceTest, ALongDeviceIdentifierIsRefusedNotLoggedWhole) {
  const std::string Long(600000, 'A');
  TLogCapture::Instance().Clear();
  for (const int Kind : {0, 2}) {
    const TJSON Answer = Tavro::Test::PostJSON(*Client, "/xcode/deployios",
                                               TJSON({{"user", "dev"},
                                                      {"profile", "MyMac"},
                                                      {"filename", "Project.app"},
                                                      {"deviceid", Long},
                                                      {"buildkind", Kind}})
                                                   .dump());
    EXPECT_EQ(Answer, TJSON({{"StatusCode", 906},
                             {"StatusText", "Refused request member \"deviceid\": it is longer "
                                            "than 256 bytes"}}));
  }
  const TJSON Launched = Tavro::Test::PostJSON(
      *Client, "/xcode/notifylaunch",
      TJSON(
          {{"user", "dev"}, {"profile", "MyMac"}, {"filename", "Project.app"}, {"deviceid", Long}})
          .dump());
  EXPECT_EQ(Launched, TJSON({{"StatusCode", 0}, {"StatusText", ""}}));
  EXPECT_TRUE(TLogCapture::Instance().Contains(
      "NotifyLaunch refused: Refused request member \"deviceid\": it is longer than 256 bytes"));
  for (const std::string& Line : TLogCapture::Instance().Lines())
    EXPECT_LT(Line.size(), 20000u);
  EXPECT_EQ(ToolCalls(), 0u);
}

// Before, an upload without a file name ran altool on the scratch folder itself.
TEST_F(TAppReferenceTest, AnUploadWithoutAFileNameRunsNothing) {
  for (const TJSON& Body : {TJSON::object(), TJSON({{"user", "dev"}, {"profile", "MyMac"}}),
                            TJSON({{"user", ""}, {"profile", ""}, {"filename", ""}})}) {
    const TJSON Answer = Tavro::Test::PostJSON(*Client, "/altool/uploadipa", Body.dump());
    EXPECT_EQ(Answer["StatusCode"], 901) << Answer.dump();
    EXPECT_EQ(Answer["StatusText"].get<std::string>().rfind("Refused request member \"", 0), 0u)
        << Answer.dump();
  }
  EXPECT_EQ(ToolCalls(), 0u);
}

// The other members that name something or reach a tool have their bounds too, with the same
// refusal and each endpoint's own code.
TEST_F(TAppReferenceTest, OtherIdentifiersAreBounded) {
  struct TBoundCase {
    std::string Path;
    TJSON Body;
    int Code;
    std::string Member;
    size_t Bound;
  };
  const TBoundCase Cases[] = {
      {"/xcode/frameworks", {{"sdk", std::string(257, 'a')}}, 903, "sdk", 256},
      {"/altool/uploadipa",
       {{"user", "dev"},
        {"profile", "MyMac"},
        {"filename", "Project.app"},
        {"appleid", std::string(257, 'a') + "@example.com"}},
       902,
       "appleid",
       256},
      {"/system/extensionfiles",
       {{"extensions", {Home.Path() + "/" + std::string(1025, 'a') + ".appex"}}},
       905,
       "extensions",
       1024},
  };
  for (const TBoundCase& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    EXPECT_EQ(
        Tavro::Test::PostJSON(*Client, Case.Path, Case.Body.dump()),
        TJSON({{"StatusCode", Case.Code},
               {"StatusText", "Refused request member \"" + Case.Member + "\": it is longer than " +
                                  std::to_string(Case.Bound) + " bytes"}}));
  }
  // At the bound, the members pass on to the work.
  const TJSON AtBound = Tavro::Test::PostJSON(*Client, "/xcode/frameworks",
                                              TJSON({{"sdk", std::string(256, 'a')}}).dump());
  EXPECT_EQ(AtBound.dump().find("Refused request member"), std::string::npos) << AtBound.dump();
  EXPECT_EQ(AtBound, TJSON({{"StatusCode", 0}, {"Results", TJSON::array()}}));
  EXPECT_EQ(ToolCalls(), 0u);
}
