#include "OV.IOUtils.Helpers.h"
#include "OV.Json.h"
#include "Tavro.Deployer.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Xcode.h"
#include "Tavro.Web.h"
#include "Tavro.WebAction.Xcode.h"
#include "Tavro.Xcode.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace fs = std::filesystem;
using OV::TJSON;
using Strings = std::vector<std::string>;

namespace {

// Two SDK blocks and an Xcode trailer, separated by blank lines. The blocks differ on purpose: the
// simulator one has no PlatformVersion or ProductVersion, yet SDKInfoAlwaysSucceeds expects
// Version 17.2 for it too. Both carry the same ProductName, so in the reply IsSimulator and Path
// tell them apart.
const char* const cSDKReport =
    "iPhoneOS17.2.sdk - iOS 17.2 (iphoneos17.2)\n"
    "SDKVersion: 17.2\n"
    "Path: /Applications/Xcode.app/Contents/Developer/Platforms/iPhoneOS.platform/Developer/SDKs/"
    "iPhoneOS17.2.sdk\n"
    "PlatformVersion: 17.2\n"
    "ProductBuildVersion: 21C52\n"
    "ProductName: iPhone OS\n"
    "ProductVersion: 17.2\n"
    "\n"
    "iPhoneSimulator17.2.sdk - Simulator - iOS 17.2 (iphonesimulator17.2)\n"
    "SDKVersion: 17.2\n"
    "Path: /Applications/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/"
    "Developer/SDKs/iPhoneSimulator17.2.sdk\n"
    "ProductBuildVersion: 21C52\n"
    "ProductName: iPhone OS\n"
    "\n"
    "Xcode 15.2\n"
    "Build version 15C500b\n";

// Every entry below AFolder with what it holds: a file's bytes, a link's target, or "<folder>".
std::map<std::string, std::string> Contents(const std::string& AFolder) {
  std::map<std::string, std::string> Found;
  for (const auto& Entry : fs::recursive_directory_iterator(AFolder)) {
    const std::string Name = Entry.path().lexically_relative(AFolder).string();
    if (Entry.is_symlink())
      Found[Name] = "-> " + fs::read_symlink(Entry.path()).string();
    else if (Entry.is_directory())
      Found[Name] = "<folder>";
    else
      Found[Name] = Tavro::Test::ReadFile(Entry.path().string());
  }
  return Found;
}

// The five endpoints through the real listener, with the scratch folder in the test's home, the
// real security stand-in and fakes for the other tools.
class TXcodeEndpointsTest : public testing::Test {
protected:
  // GoogleTest calls this again on each pass when the tests are repeated in one process, so the
  // once_flag keeps the configuration to a single run per process.
  static void SetUpTestSuite() {
    static std::once_flag Configured;
    std::call_once(Configured, [] {
      Tavro::TTavroWeb::Configure();
      Tavro::TWebActionXcodeConfig::Configure();
    });
  }

  void SetUp() override {
    fs::create_symlink(std::string(TAVRO_STANDIN_ROOT) + "/usr/bin/security",
                       Tools.Root() + "/usr/bin/security");
    // copy_file without options fails if the target exists, so the documents folder must not hold
    // either template yet.
    for (const char* Template : {"ExportOptions.template.plist", "Info.template.plist"})
      fs::copy_file(std::string(TAVRO_RESOURCES_DIR) + "/" + Template,
                    OV::TPathHelper::GetAppDocumentsFile(Template));
  }

  TJSON Get(const std::string& APath) { return Tavro::Test::GetJSON(*Client, APath); }
  TJSON Post(const std::string& APath, const TJSON& ABody) {
    return Tavro::Test::PostJSON(*Client, APath, ABody.dump());
  }
  // Builds a reply that carries a text instead of Results. Code 0 is used as well: deployments and
  // launch notifications report success in this shape, as in Failure(0, "Successfully installed:
  // ...").
  static TJSON Failure(int ACode, const std::string& AText) {
    return {{"StatusCode", ACode}, {"StatusText", AText}};
  }
  static TJSON Results(const TJSON& AValue) { return {{"StatusCode", 0}, {"Results", AValue}}; }
  // Always sends user "dev" and profile "MyMac", which together give the folder name dev-MyMac
  // that Scratch ends in; changing one without the other breaks the expected paths.
  TJSON Deploy(const std::string& AFileName, int ABuildKind,
               const std::string& ADeviceID = "iPhone_0123ABC") {
    return Post("/xcode/deployios", {{"user", "dev"},
                                     {"profile", "MyMac"},
                                     {"filename", AFileName},
                                     {"deviceid", ADeviceID},
                                     {"buildkind", ABuildKind}});
  }

  // Declaration order matters. Home comes first because Developer and Scratch are built from its
  // path, Tools precedes the references into it, and Listener precedes the Client it creates.
  // Destruction runs in reverse, so the client and listener are gone before the fakes and the
  // home.
  Tavro::Test::TTempHome Home;
  Tavro::Test::TFakeTools Tools;
  Tavro::Test::TFakeTool& XcodeSelect = Tools.Tool("/usr/bin/xcode-select");
  Tavro::Test::TFakeTool& XcodeBuild = Tools.Tool("/usr/bin/xcodebuild");
  Tavro::Test::TFakeTool& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Tavro::Test::TFakeTool& Codesign = Tools.Tool("/usr/bin/codesign");
  std::string Developer = Home.Path() + "/Applications/Xcode.app/Contents/Developer";
  // Nothing in the fixture creates this folder. Tests do so through MakeBundle, or put a symbolic
  // link in its place.
  std::string Scratch = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";
  std::unique_ptr<Tavro::Test::TTestListener> Listener =
      std::make_unique<Tavro::Test::TTestListener>();
  std::unique_ptr<httplib::Client> Client = Listener->NewClient();
};

} // namespace

TEST_F(TXcodeEndpointsTest, SDKsListsTheSDKFoldersOr904) {
  XcodeSelect.Answer("/nowhere\n");
  EXPECT_EQ(Get("/xcode/sdks"), Failure(904, "Unable to find Xcode"));

  XcodeSelect.Answer(Developer + "\n");
  // The reply order is compared too. It agrees with byte order, not version order: "M" sorts
  // before "i", and "iPhoneOS17.2" before "iPhoneOS9.3" because "1" is less than "9".
  for (const std::string Folder : {"iPhoneOS17.2.sdk", "iPhoneOS9.3.sdk"})
    Tavro::Test::MakeSDK(Developer, {.Folder = Folder});
  Tavro::Test::MakeSDK(Developer, {.Platform = "MacOSX", .Folder = "MacOSX14.2.sdk"});
  // The alias must not add a fourth entry to the reply.
  Tavro::Test::MakeSDKAlias(Developer, "iPhoneOS", "iPhoneOS17.2.sdk");
  EXPECT_EQ(Get("/xcode/sdks"), Results({"MacOSX14.2.sdk", "iPhoneOS17.2.sdk", "iPhoneOS9.3.sdk"}));
}

TEST_F(TXcodeEndpointsTest, SDKInfoAlwaysSucceeds) {
  XcodeBuild.Answer(cSDKReport).Answer("", 1, "xcodebuild: error: SDK not found\n");
  const auto Response = Client->Get("/xcode/sdkinfo");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->body,
            "{\"StatusCode\":0,\"Results\":{\"Xcode\":{\"Version\":\"15.2\",\"Build\":\"15C500b\"},"
            "\"SDKs\":[{\"Name\":\"iPhone OS\",\"Path\":\"/Applications/Xcode.app/Contents/"
            "Developer/Platforms/iPhoneOS.platform/Developer/SDKs/iPhoneOS17.2.sdk\",\"Build\":"
            "\"21C52\",\"Version\":\"17.2\",\"IsSimulator\":false},{\"Name\":\"iPhone OS\","
            "\"Path\":\"/Applications/Xcode.app/Contents/Developer/Platforms/"
            "iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator17.2.sdk\",\"Build\":"
            "\"21C52\",\"Version\":\"17.2\",\"IsSimulator\":true}]}}");
  // The scripted xcodebuild fails next without its file changing: the kept answer has to go.
  Tavro::TXcode::ForgetKeptAnswers();
  EXPECT_EQ(Get("/xcode/sdkinfo"),
            TJSON::parse(R"({"StatusCode":0,"Results":{"Xcode":{"Version":"","Build":""},)"
                         R"("SDKs":[]}})"));
}

TEST_F(TXcodeEndpointsTest, FrameworksOfAnSDK) {
  XcodeSelect.Answer(Developer + "\n");
  // UIKit is given first but expected second, so the reply has to be sorted. Its entries are
  // relative, starting at /Frameworks.
  Tavro::Test::MakeSDK(Developer, {.Frameworks = {"UIKit.framework", "Foundation.framework"}});
  Tavro::Test::MakeSDK(Developer,
                       {.Platform = "MacOSX", .Folder = "MacOSX14.2.sdk", .WithLibrary = false});
  EXPECT_EQ(Post("/xcode/frameworks", {{"sdk", "iPhoneOS17.2.sdk"}}),
            Results({"/Frameworks/Foundation.framework", "/Frameworks/UIKit.framework"}));
  // An SDK that is not installed gives an empty list with code 0, while the installed MacOSX SDK
  // below, made without its Library folder, gives 903 with the missing path.
  EXPECT_EQ(Post("/xcode/frameworks", {{"sdk", "AppleTVOS17.2.sdk"}}), Results(TJSON::array()));
  EXPECT_EQ(Post("/xcode/frameworks", {{"sdk", "MacOSX14.2.sdk"}}),
            Failure(903, "Frameworks path does not exist: " + Developer +
                             "/Platforms/MacOSX.platform/Developer/SDKs/MacOSX14.2.sdk/System/"
                             "Library"));
  // The name is rejected as a name, before it can be reported as a path that does not exist.
  EXPECT_EQ(Post("/xcode/frameworks", {{"sdk", "iPhoneOS/../../../../.."}}),
            Failure(903, "Invalid SDK name: iPhoneOS/../../../../.."));
  // A missing member, a number instead of a string, a key in the wrong case and a body that is not
  // an object all give the same 422 with an empty text.
  for (const TJSON& Body :
       {TJSON::object(), TJSON{{"sdk", 17}}, TJSON{{"SDK", "iPhoneOS17.2.sdk"}}, TJSON::array()})
    EXPECT_EQ(Post("/xcode/frameworks", Body), Failure(422, "")) << Body.dump();
}

TEST_F(TXcodeEndpointsTest, NotifyLaunchAlwaysAnswersSuccess) {
  EXPECT_EQ(Post("/xcode/notifylaunch", TJSON::object()), Failure(0, ""));
  EXPECT_EQ(Xcrun.CallCount(), 0u);

  // The URL has to be picked out of a line that starts with a UTF-8 bullet. It must reach the
  // launch call without the line break, which the check of Args[6] below confirms.
  Xcrun.When("devicectl device install app *")
      .Answer("App installed:\n\xe2\x80\xa2 installationURL: file:///private/var/containers/"
              "Bundle/Application/7C1D/Project.app/\n");
  // The launch exits with 1, yet the endpoint must still answer 0, so the recorded calls are the
  // evidence that both steps ran.
  Xcrun.When("devicectl device process launch *").Answer("", 1, "Launch failed\n");
  EXPECT_EQ(Post("/xcode/notifylaunch", {{"user", "dev"},
                                         {"profile", "MyMac"},
                                         {"filename", "Project.app"},
                                         {"deviceid", "00008030-001A2B3C4D5E6F70"}}),
            Failure(0, ""));
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Args, (Strings{"devicectl", "device", "install", "app", "--device",
                                    "00008030-001A2B3C4D5E6F70", Scratch + "/Project.app"}));
  EXPECT_EQ(Calls[1].Args[6],
            "file:///private/var/containers/Bundle/Application/7C1D/Project.app/");

  // Refused references still answer success, and run nothing.
  EXPECT_EQ(Post("/xcode/notifylaunch", {{"user", "dev"},
                                         {"profile", "MyMac"},
                                         {"filename", "../../../x.app"},
                                         {"deviceid", "00008030"}}),
            Failure(0, ""));
  // The count is still that of the install and launch above, so the refused request added none.
  EXPECT_EQ(Xcrun.CallCount(), 2u);
}

TEST_F(TXcodeEndpointsTest, DeployArchivesTheAppNamedByAnIpa) {
  Tavro::Test::MakeBundle(Scratch + "/Project.app", Tavro::Test::TBundleFixture());
  XcodeBuild.When("-version").Answer("Xcode 16.2\nBuild version 16C5032a\n");
  XcodeBuild.Answer({.Files = {{.Path = Scratch + "/Project.ipa", .Content = "zip"}}});
  for (const int Kind : {0, 1}) {
    EXPECT_EQ(Deploy("Project.ipa", Kind),
              Failure(0, "Successfully archived: " + Scratch + "/Project.ipa"));
  }
  // The first archive asks for the Xcode version, which is kept; each exports.
  const auto Calls = XcodeBuild.Calls();
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Args, std::vector<std::string>{"-version"});
  EXPECT_EQ(Calls[1].Args[2], Scratch + "/Project.archive");
  EXPECT_EQ(Calls[2].Args[2], Scratch + "/Project.archive");
  EXPECT_FALSE(fs::exists(Scratch + "/Project.archive"));
  // A name without an extension names the bundle too.
  EXPECT_EQ(Deploy("\"Project\"", 0),
            Failure(0, "Successfully archived: " + Scratch + "/Project.ipa"));
}

TEST_F(TXcodeEndpointsTest, DeployInstallsOnTheDeviceAfterTheLastUnderscore) {
  Tavro::Test::MakeBundle(Scratch + "/Project.app", Tavro::Test::TBundleFixture());
  // The identifier is what follows the last underscore: "iPhone_0123ABC" and "My_iPhone_0123ABC"
  // both give "0123ABC", while "0123-ABC" has no underscore and is used whole.
  EXPECT_EQ(Deploy("Project.app", 2, "iPhone_0123ABC"),
            Failure(0, "Successfully installed: " + Scratch + "/Project.app"));
  // With kind 2 an .ipa name still installs the .app bundle next to it.
  EXPECT_EQ(Deploy("Project.ipa", 2, "0123-ABC"),
            Failure(0, "Successfully installed: " + Scratch + "/Project.app"));
  EXPECT_EQ(Deploy("Project.app", 2, "My_iPhone_0123ABC"),
            Failure(0, "Successfully installed: " + Scratch + "/Project.app"));
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Args, (Strings{"devicectl", "device", "install", "app", "--device", "0123ABC",
                                    Scratch + "/Project.app"}));
  EXPECT_EQ(Calls[1].Args[5], "0123-ABC");
  EXPECT_EQ(Calls[2].Args[5], "0123ABC");
}

TEST_F(TXcodeEndpointsTest, DeployFailuresAnswer906) {
  EXPECT_EQ(Deploy("Project.app", 7), Failure(906, "Unknown build type"));
  // The other members are absent, yet the answer is about the build kind, so that error takes
  // precedence.
  EXPECT_EQ(Post("/xcode/deployios", {{"buildkind", 3}}), Failure(906, "Unknown build type"));
  // Has to come before MakeBundle below, since it relies on the bundle not being there.
  EXPECT_EQ(Deploy("Project.ipa", 0),
            Failure(906, "App package: " + Scratch + "/Project.app does not exist"));
  Tavro::Test::MakeBundle(Scratch + "/Project.app", Tavro::Test::TBundleFixture());
  // The check applies to the part after the underscore, so the message quotes "01 23" and not the
  // whole value.
  EXPECT_EQ(Deploy("Project.app", 2, "iPhone_01 23"),
            Failure(906, "Invalid device identifier: \"01 23\" (only letters, digits and \"-\" "
                         "are allowed)"));
  const TJSON Refused = Deploy("../other-MyMac/Project.app", 2);
  EXPECT_EQ(Refused["StatusCode"], 906);
  // rfind with position 0 matches at the start alone, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(Refused["StatusText"].get<std::string>().rfind("Refused app reference", 0), 0u)
      << Refused.dump();
  // The tool's error output becomes the StatusText unchanged, including its line break.
  Xcrun.Answer("", 1, "ERROR: Failed to install the app on the device.\n");
  EXPECT_EQ(Deploy("Project.app", 2),
            Failure(906, "ERROR: Failed to install the app on the device.\n"));
  // Of all the deployments above, the last alone got as far as running a tool.
  EXPECT_EQ(Xcrun.CallCount(), 1u);
  EXPECT_EQ(XcodeBuild.CallCount(), 0u);
  EXPECT_EQ(Codesign.CallCount(), 0u);
}

// A link inside the app bundle would have the profile read and the extension signed wherever it
// leads: an extension, its profile or the extensions' folder that is a link is refused, and no
// tool runs.
TEST_F(TXcodeEndpointsTest, LinksInsideTheBundleAreRefused) {
  Tavro::Test::TBundleFixture WithPlugin;
  WithPlugin.Plugins = {{.Name = "Share.appex", .Profile = Tavro::Test::TProfileFixture{}}};
  const std::string Outside = Home.Path() + "/outside/Other.app";
  Tavro::Test::MakeBundle(Outside, WithPlugin);
  struct TCase {
    std::string Name;
    std::string Link;
    std::string Target;
  };
  const TCase Cases[] = {
      {"extension", "Plugins/Share.appex", Outside + "/Plugins/Share.appex"},
      {"its profile", "Plugins/Share.appex/embedded.mobileprovision",
       Outside + "/Plugins/Share.appex/embedded.mobileprovision"},
      {"extensions' folder", "Plugins", Outside + "/Plugins"},
      {"extension inside the bundle", "Plugins/Share.appex", Scratch + "/Project.app/Real.appex"},
      {"frameworks folder", "Frameworks", Outside + "/Frameworks"},
      {"framework", "Frameworks/Lib.framework", Outside + "/Frameworks/Lib.framework"},
  };
  for (const TCase& Case : Cases)
    for (const int Kind : {0, 2}) {
      SCOPED_TRACE(Case.Name + " " + std::to_string(Kind));
      fs::remove_all(Scratch + "/Project.app");
      Tavro::Test::MakeBundle(Scratch + "/Project.app", WithPlugin);
      fs::create_directories(Scratch + "/Project.app/Real.appex");
      const std::string Link = Scratch + "/Project.app/" + Case.Link;
      fs::remove_all(Link);
      fs::create_directories(fs::path(Link).parent_path());
      fs::create_symlink(Case.Target, Link);
      const TJSON Answer = Deploy("Project.app", Kind);
      EXPECT_EQ(Answer["StatusCode"], 906);
      const std::string Text = Answer["StatusText"];
      EXPECT_EQ(Text.rfind("Refused ", 0), 0u) << Text;
      EXPECT_NE(Text.find(": it is a symbolic link inside the app bundle"), std::string::npos)
          << Text;
    }
  EXPECT_EQ(Codesign.CallCount(), 0u);
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  EXPECT_EQ(XcodeBuild.CallCount(), 0u);
  // The same bundle without the link is signed and installed.
  fs::remove_all(Scratch + "/Project.app");
  Tavro::Test::MakeBundle(Scratch + "/Project.app", WithPlugin);
  EXPECT_EQ(Deploy("Project.app", 2),
            Failure(0, "Successfully installed: " + Scratch + "/Project.app"));
  EXPECT_EQ(Codesign.CallCount(), 1u);
}

// The file system ends a name at its first NUL, so a name holding one is not the name that was
// checked; every control character is refused before anything is touched or run.
TEST_F(TXcodeEndpointsTest, ControlCharactersInAnyMemberAreRefused) {
  const std::string Victim = Home.Path() + "/victim";
  fs::create_directories(Victim);
  OV::TFileHelper::WriteAllTextAtomic(Victim + "/keep.txt", "keep", 0644);
  Tavro::Test::MakeBundle(Scratch + "/Project.app", Tavro::Test::TBundleFixture());
  // A complete body in which one member at a time is replaced, so the message must name exactly
  // that member.
  const TJSON Valid = {{"user", "dev"},
                       {"profile", "MyMac"},
                       {"filename", "Project.app"},
                       {"deviceid", "0123ABC"},
                       {"buildkind", 2}};
  // The NUL is added through std::string(1, '\0') because a plain literal would be cut there.
  // Taken lexically, "victim" plus NUL is cancelled by the following "..", and the path ends in
  // scratch-dir/dev-MyMac; cut at the NUL it ends at victim.
  const std::string Attack = "../../../victim" + std::string(1, '\0') + "/../scratch-dir/dev-MyMac";
  for (const std::string Member : {"user", "profile", "filename", "deviceid"})
    for (const std::string& Value : {Attack, std::string("a\x01"), std::string("a\x7F"),
                                     std::string("a\xC2\x85"), std::string("..") + '\0'}) {
      SCOPED_TRACE(Member + " " + TJSON(Value).dump());
      TJSON Body = Valid;
      Body[Member] = Value;
      for (const int Kind : {0, 2}) {
        Body["buildkind"] = Kind;
        EXPECT_EQ(Post("/xcode/deployios", Body),
                  Failure(906, "Refused request member \"" + Member +
                                   "\": it holds a control character"));
      }
      // This endpoint answers success even when it refuses, so the zero call count at the end is
      // what proves that nothing ran.
      EXPECT_EQ(Post("/xcode/notifylaunch", Body), Failure(0, ""));
    }
  EXPECT_EQ(Post("/xcode/frameworks", {{"sdk", "iPhoneOS17.2.sdk" + std::string(1, '\0') + "/.."}}),
            Failure(903, "Refused request member \"sdk\": it holds a control character"));
  // Both the folder the cut name leads to and the valid bundle must be untouched after all the
  // requests.
  EXPECT_TRUE(fs::exists(Victim + "/keep.txt"));
  EXPECT_TRUE(fs::exists(Scratch + "/Project.app"));
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  EXPECT_EQ(XcodeBuild.CallCount(), 0u);
  // Zero here means the sdk member was refused before Xcode was even looked up.
  EXPECT_EQ(XcodeSelect.CallCount(), 0u);
}

// Lexically inside the scratch folder is not enough: a link leads anywhere, and what the
// deployment deletes or writes must be inside once links are resolved.
TEST_F(TXcodeEndpointsTest, LinksOutOfTheScratchFolderAreRefused) {
  const std::string Elsewhere = Home.Path() + "/elsewhere";
  // The outside folder holds a usable bundle and an archive folder, so a deployment that followed
  // the link would find its input and something to delete.
  Tavro::Test::MakeBundle(Elsewhere + "/Project.app", Tavro::Test::TBundleFixture());
  fs::create_directories(Elsewhere + "/Project.archive");
  OV::TFileHelper::WriteAllTextAtomic(Elsewhere + "/Project.archive/keep.txt", "keep", 0644);
  // Creates the parent alone, because Scratch itself must be free to become the link.
  fs::create_directories(fs::path(Scratch).parent_path());
  fs::create_directory_symlink(Elsewhere, Scratch);
  for (const int Kind : {0, 2}) {
    const TJSON Answer = Deploy("Project.ipa", Kind);
    EXPECT_EQ(Answer["StatusCode"], 906) << Answer.dump();
    EXPECT_NE(Answer["StatusText"].get<std::string>().find("symbolic link"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(Elsewhere + "/Project.archive/keep.txt"));
  EXPECT_FALSE(fs::exists(Elsewhere + "/Project.working"));

  // A real scratch folder whose bundle is a link to an outside bundle.
  fs::remove(Scratch);
  // fs::remove took away the link and not its target, so the outside bundle is still there for the
  // link made one level lower.
  fs::create_directories(Scratch);
  fs::create_directory_symlink(Elsewhere + "/Project.app", Scratch + "/Project.app");
  // Both names lead to the same linked Project.app, so neither spelling may get past the check.
  EXPECT_EQ(Deploy("Project.ipa", 2)["StatusCode"], 906);
  EXPECT_EQ(Deploy("Project.app", 2)["StatusCode"], 906);
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  EXPECT_EQ(XcodeBuild.CallCount(), 0u);
}

// A working folder that is already there as a link is removed, never written through.
TEST_F(TXcodeEndpointsTest, StaleWorkingFolderLinkIsReplacedNotFollowed) {
  Tavro::Test::MakeBundle(Scratch + "/Project.app", Tavro::Test::TBundleFixture());
  const std::string Outside = Home.Path() + "/outside";
  fs::create_directories(Outside);
  OV::TFileHelper::WriteAllTextAtomic(Outside + "/keep.txt", "keep", 0644);
  fs::create_directory_symlink(Outside, Scratch + "/Project.working");
  EXPECT_EQ(Deploy("Project.app", 2),
            Failure(0, "Successfully installed: " + Scratch + "/Project.app"));
  // symlink_status looks at the link itself. Plain exists would follow it and report a dangling
  // link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Scratch + "/Project.working")));
  // Lists the link's target to show that nothing was written into it and that keep.txt was not
  // deleted along with the link.
  std::vector<std::string> Left;
  for (const auto& Entry : fs::directory_iterator(Outside))
    Left.push_back(Entry.path().filename().string());
  EXPECT_EQ(Left, Strings{"keep.txt"});
}

// The request's scratch folder is checked by name, then worked on: a link planted in that gap, at
// any step, must not lead a removal, a copy, a write or a tool outside it. Whatever is swapped
// for a link (the scratch folder itself, or the extension about to be signed) when a step is
// about to act, nothing outside changes, no tool runs after the swap, and the answer is 906.
TEST_F(TXcodeEndpointsTest, ALinkPlantedBetweenCheckAndUseLeadsNothingOutside) {
  Tavro::Test::TBundleFixture WithPlugin;
  WithPlugin.Plugins = {{.Name = "Share.appex", .Profile = Tavro::Test::TProfileFixture{}}};
  const std::string Outside = Home.Path() + "/outside";
  Tavro::Test::MakeBundle(Outside + "/Project.app", WithPlugin);
  Tavro::Test::MakeBundle(Outside + "/Project.archive/Products/Project.app", WithPlugin);
  Tavro::Test::WriteFile(Outside + "/Project.archive/keep.txt", "keep");
  Tavro::Test::WriteFile(Outside + "/Project.working/keep.txt", "keep");
  const auto Before = Contents(Outside);
  XcodeBuild.When("-version").Answer("Xcode 16.2\nBuild version 16C5032a\n");

  struct TCase {
    int Kind;
    std::string Step;
    // Relative to the scratch folder; empty for the scratch folder itself.
    std::string Swapped;
  };
  const std::string InArchive = "Project.archive/Products/Project.app/Plugins/Share.appex";
  const TCase Cases[] = {
      {0, "checked", ""}, {0, "remove", ""},       {0, "copy", ""},
      {0, "decode", ""},  {0, "entitlements", ""}, {0, "sign", ""},
      {0, "export", ""},  {0, "sign", InArchive},  {2, "checked", ""},
      {2, "remove", ""},  {2, "decode", ""},       {2, "entitlements", ""},
      {2, "sign", ""},    {2, "install", ""},      {2, "sign", "Project.app/Plugins/Share.appex"},
  };
  struct THookReset {
    ~THookReset() { Tavro::TDeployer::SetStepHookForTests(nullptr); }
  } Reset;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Kind) + " " + Case.Step + " " + Case.Swapped);
    for (const std::string& Old : {Scratch, Scratch + ".moved"})
      fs::remove_all(Old);
    Tavro::Test::MakeBundle(Scratch + "/Project.app", WithPlugin);
    const std::string Swapped = Case.Swapped.empty() ? Scratch : Scratch + "/" + Case.Swapped;
    const std::string Target = Case.Swapped.empty() ? Outside : Outside + "/" + Case.Swapped;
    bool Done = false;
    size_t Calls = 0;
    Tavro::TDeployer::SetStepHookForTests([&](const std::string& AStep) {
      if (Done || AStep != Case.Step)
        return;
      Done = true;
      fs::rename(Swapped, Case.Swapped.empty() ? Scratch + ".moved" : Swapped + ".moved");
      fs::create_directory_symlink(Target, Swapped);
      Calls = Codesign.CallCount() + Xcrun.CallCount() + XcodeBuild.CallCount();
    });
    const TJSON Answer = Deploy("Project.app", Case.Kind);
    ASSERT_TRUE(Done) << "the step was never reached";
    EXPECT_EQ(Answer["StatusCode"], 906) << Answer.dump();
    EXPECT_EQ(Answer["StatusText"].get<std::string>().rfind("Refused ", 0), 0u) << Answer.dump();
    EXPECT_EQ(Codesign.CallCount() + Xcrun.CallCount() + XcodeBuild.CallCount(), Calls);
    EXPECT_EQ(Contents(Outside), Before);
  }
  for (const auto& Call : Codesign.Calls())
    for (const std::string& Arg : Call.Args)
      EXPECT_EQ(Arg.find(Outside), std::string::npos) << Arg;
}
