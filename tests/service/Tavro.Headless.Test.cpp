#include "OV.Base64.Helpers.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.Json.h"
#include "OV.OSDevice.h"
#include "OV.RunProcess.h"
#include "Tavro.Config.h"
#include "Tavro.Headless.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Profiles.h"
#include "Tavro.Test.Program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Tavro::Test::TProgram;

class THeadlessTest : public ::testing::Test {
protected:
  // The program keeps its files under its own name in the Public folder.
  std::string ProgramFile(const std::string& AName) const {
    return Home.Path() + "/Public/tavro/" + AName;
  }
  void WritePort(int APort) {
    Tavro::Test::WriteOwnerOnlyFile(ProgramFile("options.json"),
                                    "{\"port\":" + std::to_string(APort) + "}");
  }

  Tavro::Test::TTempHome Home;
};

TEST_F(THeadlessTest, ServesAndStopsCleanlyOnSignal) {
  for (const int Signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(Signal);
    const int Port = Tavro::Test::FreePort();
    WritePort(Port);
    TProgram Program({"--headless"});
    ASSERT_TRUE(
        Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
    httplib::Client Client("127.0.0.1", Port);
    Client.set_keep_alive(true);
    const auto Ping = Client.Get("/ping");
    ASSERT_TRUE(Ping);
    EXPECT_EQ(Ping->status, 200);
    EXPECT_EQ(Ping->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(Ping->body,
              "{\"StatusCode\":0,\"Results\":\"" + Tavro::TTavroConfig::GetAppVersion() + "\"}");
    const auto Info = Client.Get("/info");
    ASSERT_TRUE(Info);
    EXPECT_EQ(Info->status, 200);
    EXPECT_EQ(Info->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(Info->body,
              "Routes:<br/>/altool/uploadipa - POST<br/>/info - GET<br/>/ping - GET<br/>"
              "/profiles/identities - GET<br/>/profiles/profile - POST<br/>"
              "/profiles/profilefile - POST<br/>/profiles/profiles - GET<br/>"
              "/system/devices - GET<br/>/system/extensionfiles - POST<br/>"
              "/system/extensionnames - GET<br/>/system/showapp - POST<br/>"
              "/xcode/deployios - POST<br/>/xcode/frameworks - POST<br/>"
              "/xcode/notifylaunch - POST<br/>/xcode/sdkinfo - GET<br/>/xcode/sdks - GET");
    for (const std::string Path : {"/Info", "/info/"}) {
      const auto Missing = Client.Get(Path);
      ASSERT_TRUE(Missing);
      EXPECT_EQ(Missing->status, 404);
    }
    // The client's connection stays open while the program is told to stop.
    Program.Signal(Signal);
    EXPECT_EQ(Program.Wait(), 0);
    const auto Lines = Program.Lines();
    EXPECT_EQ(Lines.front(), "DEBUG: " + Tavro::TTavroConfig::GetAppVersion());
    EXPECT_EQ(Lines.back(), "DEBUG: Shutting down");
    EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                        "DEBUG: Local addresses (may or may not be bound to any or all):"),
              Lines.end());
  }
}

// The descriptors above the standard three that the program holds without close-on-exec, each as
// "<number> -> <what it is>". libusbmuxd watches for the device daemon's socket through an inotify
// descriptor that it opens without the flag; that one is the library's, out of the program's
// reach (its children get no descriptor beyond the standard three anyway).
std::vector<std::string> InheritableDescriptors(pid_t APid) {
  std::vector<std::string> Found;
  const std::string Folder = "/proc/" + std::to_string(APid);
  for (const auto& Entry : std::filesystem::directory_iterator(Folder + "/fdinfo")) {
    const std::string Name = Entry.path().filename().string();
    if (std::stoi(Name) <= 2)
      continue;
    std::ifstream Info(Entry.path());
    std::string Line;
    while (std::getline(Info, Line)) {
      if (Line.rfind("flags:", 0) != 0)
        continue;
      std::error_code Ec;
      const std::string Target = std::filesystem::read_symlink(Folder + "/fd/" + Name, Ec).string();
      if ((std::stoul(Line.substr(6), nullptr, 8) & O_CLOEXEC) == 0 &&
          Target != "anon_inode:inotify")
        Found.push_back(Name + " -> " + Target);
    }
  }
  return Found;
}

// No child of the service, whoever starts it, inherits a descriptor of the service: its
// listener, a connection it accepted and the sockets that carry its shutdown signals all close
// on exec.
TEST_F(THeadlessTest, EveryDescriptorOfTheServingProgramClosesOnExec) {
  const int Port = Tavro::Test::FreePort();
  WritePort(Port);
  TProgram Program({"--headless"});
  ASSERT_TRUE(Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
  httplib::Client Client("127.0.0.1", Port);
  Client.set_keep_alive(true);
  const auto Ping = Client.Get("/ping");
  ASSERT_TRUE(Ping);
  // The connection is still open while the descriptors are looked at.
  const std::vector<std::string> Inheritable = InheritableDescriptors(Program.Pid());
  EXPECT_TRUE(Inheritable.empty()) << ::testing::PrintToString(Inheritable);
  Program.Signal(SIGTERM);
  EXPECT_EQ(Program.Wait(), 0);
}

TEST_F(THeadlessTest, WithoutADisplayItServesHeadlessWithoutTheOption) {
  const int Port = Tavro::Test::FreePort();
  WritePort(Port);
  TProgram Program({});
  ASSERT_TRUE(Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
  Program.Signal(SIGTERM);
  EXPECT_EQ(Program.Wait(), 0);
}

// A service that cannot listen must not look alive to its service manager: it says why, at
// error level, and ends with the status that the user unit restarts on.
TEST_F(THeadlessTest, UnusablePortsEndTheServiceWithItsOwnStatus) {
  Tavro::Test::TTestListener Taken;
  struct TCase {
    int Port;
    std::vector<std::string> Lines;
  };
  const TCase Cases[] = {
      {Taken.Port(),
       {"DEBUG: Port " + std::to_string(Taken.Port()) +
            " is already in use by another program; choose another port in Options, or stop the "
            "other program",
        "DEBUG: Server is now: Inactive", "DEBUG: Tavro cannot serve and stops (exit status 75)"}},
      {70000,
       {"DEBUG: Port 70000 is outside the range 0 to 65535; the server cannot listen on it",
        "DEBUG: Server is now: Inactive", "DEBUG: Tavro cannot serve and stops (exit status 75)"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Port);
    WritePort(Case.Port);
    TProgram Program({"--headless"});
    EXPECT_EQ(Program.Wait(), Tavro::THeadless::cExitCannotStart);
    const auto Lines = Program.Lines();
    ASSERT_EQ(Lines.size(), Case.Lines.size() + 1) << ::testing::PrintToString(Lines);
    EXPECT_EQ(std::vector<std::string>(Lines.begin() + 1, Lines.end()), Case.Lines);
  }
}

// Started by the service manager with standard error in the journal: each line reaches the
// journal once, through standard error, with its priority ("<3>" error, "<5>" notice) in front.
TEST_F(THeadlessTest, UnderTheJournalEachLineIsWrittenOnceWithItsPriority) {
  Tavro::Test::TTestListener Taken;
  WritePort(Taken.Port());
  TProgram Program({"--headless"}, TProgram::TStandardError::Journal);
  EXPECT_EQ(Program.Wait(), Tavro::THeadless::cExitCannotStart);
  EXPECT_EQ(Program.Lines(),
            (std::vector<std::string>{"<5>DEBUG: " + Tavro::TTavroConfig::GetAppVersion(),
                                      "<3>DEBUG: Port " + std::to_string(Taken.Port()) +
                                          " is already in use by another program; choose "
                                          "another port in Options, or stop the other program",
                                      "<5>DEBUG: Server is now: Inactive",
                                      "<3>DEBUG: Tavro cannot serve and stops (exit status 75)"}));
}

TEST_F(THeadlessTest, DeploysTheTemplates) {
  WritePort(0);
  TProgram Program({"--headless"});
  ASSERT_TRUE(Program.WaitForLine("DEBUG: " + Tavro::TTavroConfig::GetAppVersion()));
  Program.Signal(SIGTERM);
  EXPECT_EQ(Program.Wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(ProgramFile("ExportOptions.template.plist")));
  EXPECT_TRUE(std::filesystem::exists(ProgramFile("Info.template.plist")));
}

TEST_F(THeadlessTest, UploadsWithTheConfiguredDefaultsAndNeverShowsThePassword) {
  const std::string Password = "zyxw-vuts-rqpo-nmlk";
  const int Port = Tavro::Test::FreePort();
  Tavro::Test::WriteFile(
      ProgramFile("options.json"),
      "{\"port\":" + std::to_string(Port) +
          ",\"appleIDDefault\":\"cfg@example.com\",\"appSpecificPasswordDefault\":\"" + Password +
          "\"}");
  const std::string Scratch = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";
  Tavro::Test::WriteFile(Scratch + "/Game.ipa", "ipa");
  // The program inherits the fake tool root.
  Tavro::Test::TFakeTools Tools;
  auto& Xcrun =
      Tools.Tool("/usr/bin/xcrun").Answer("", 1, "Sign in failed for password " + Password + "\n");
  TProgram Program({"--headless"});
  ASSERT_TRUE(Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
  httplib::Client Client("127.0.0.1", Port);
  const auto Response =
      Client.Post("/altool/uploadipa", R"({"user":"dev","profile":"MyMac","filename":"Game.ipa"})",
                  "application/json");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->body, "{\"StatusCode\":902,\"StatusText\":\"1: Sign in failed for password "
                            "*******************\\n\"}");
  ASSERT_EQ(Xcrun.CallCount(), 1u);
  EXPECT_EQ(Xcrun.Calls()[0].Args,
            (std::vector<std::string>{"altool", "--upload-app", "-u", "cfg@example.com", "-p",
                                      "@env:TAVRO_ALTOOL_PASSWORD", "-f", Scratch + "/Game.ipa",
                                      "--type", "ios"}));
  EXPECT_EQ(Xcrun.Calls()[0].Environment.at("TAVRO_ALTOOL_PASSWORD"), Password);
  Program.Signal(SIGTERM);
  EXPECT_EQ(Program.Wait(), 0);
  const auto Lines = Program.Lines();
  EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                      "DEBUG: Upload App failed with exit code: 1 - Sign in failed for password "
                      "*******************\\n"),
            Lines.end());
  for (const auto& Line : Lines)
    EXPECT_EQ(Line.find(Password), std::string::npos) << Line;
}

// The most common set-up fault of a build host: the Command Line Tools selected instead of Xcode.
TEST_F(THeadlessTest, CommandLineToolsSelectedIsSaidOncePerStartWithTheFix) {
  const int Port = Tavro::Test::FreePort();
  WritePort(Port);
  Tavro::Test::TFakeTools Tools;
  Tools.Tool("/usr/bin/xcode-select").Answer("/Library/Developer/CommandLineTools\n");
  Tools.Tool("/usr/bin/xcodebuild")
      .Answer("", 1,
              "xcode-select: error: tool 'xcodebuild' requires Xcode, but active developer "
              "directory '/Library/Developer/CommandLineTools' is a command line tools "
              "instance\n");
  TProgram Program({"--headless"});
  ASSERT_TRUE(Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
  httplib::Client Client("127.0.0.1", Port);
  for (const std::string Path : {"/xcode/sdks", "/xcode/sdkinfo", "/xcode/sdks"}) {
    const auto Response = Client.Get(Path);
    ASSERT_TRUE(Response) << Path;
    EXPECT_EQ(Response->status, 200) << Path;
  }
  Program.Signal(SIGTERM);
  EXPECT_EQ(Program.Wait(), 0);
  size_t Notices = 0;
  for (const auto& Line : Program.Lines())
    if (Line.find("Xcode is not selected: ") != std::string::npos) {
      ++Notices;
      EXPECT_NE(Line.find("sudo xcode-select -s /Applications/Xcode.app/Contents/Developer"),
                std::string::npos)
          << Line;
    }
  EXPECT_EQ(Notices, 1u);
}

// What a client sends reaches the program's log, but never as a line of its own, never as a
// terminal's control sequence, and never whole when it is long.
TEST_F(THeadlessTest, ClientValuesCannotForgeLogLines) {
  const int Port = Tavro::Test::FreePort();
  WritePort(Port);
  Tavro::Test::WriteFile(Home.Path() + "/PAServer/scratch-dir/dev-MyMac/Game.ipa", "ipa");
  Tavro::Test::TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  TProgram Program({"--headless"});
  ASSERT_TRUE(Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
  const std::string Forged = "DEBUG: FORGED";
  const auto Post = [&](const std::string& APath, const OV::TJSON& ABody) {
    const std::string Body = ABody.dump();
    return Tavro::Test::SendRaw(Port, "POST " + APath +
                                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                          "application/json\r\nContent-Length: " +
                                          std::to_string(Body.size()) +
                                          "\r\nConnection: close\r\n\r\n" + Body);
  };
  const OV::TJSON Target = {{"user", "dev"}, {"profile", "MyMac"}, {"filename", "Game.ipa"}};
  OV::TJSON Launch = Target;
  Launch["deviceid"] = "0123\r\n" + Forged;
  EXPECT_EQ(Post("/xcode/notifylaunch", Launch).Body, "{\"StatusCode\":0,\"StatusText\":\"\"}");
  OV::TJSON Upload = Target;
  Upload["appleid"] = "me@example.com\x1b]0;" + Forged + "\x07";
  EXPECT_EQ(Post("/altool/uploadipa", Upload).Body,
            "{\"StatusCode\":902,\"StatusText\":\"Refused request member \\\"appleid\\\": it holds "
            "a control character\"}");
  OV::TJSON Long = Target;
  Long["filename"] = std::string(600 * 1024, 'a') + ".app";
  Long["deviceid"] = "0123";
  EXPECT_EQ(Post("/xcode/notifylaunch", Long).Status, 200);
  EXPECT_EQ(Tavro::Test::SendRaw(Port, "GET /info HTTP/1.1\r\nHost: x\xE2\x80\xA8" + Forged +
                                           "\r\nConnection: close\r\n\r\n")
                .Status,
            403);
  // A request target beyond ASCII is no request: refused before anything of it is logged.
  EXPECT_EQ(Tavro::Test::SendRaw(Port, "GET /info\xC2\x85" + Forged.substr(7) +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Connection: close\r\n\r\n")
                .Status,
            400);
  EXPECT_EQ(Tavro::Test::SendRaw(Port, "GET /info?\x85"
                                       "FORGED HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Origin: http://x\xE2\x80\xA9" +
                                           Forged + "\r\nConnection: close\r\n\r\n")
                .Status,
            400);
  EXPECT_EQ(Tavro::Test::SendRaw(Port, "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://x"
                                       "\xE2\x80\xA9" +
                                           Forged + "\r\nConnection: close\r\n\r\n")
                .Status,
            403);
  // Lines are written before the answer goes out: once the last request's line is read, so are
  // all the others.
  ASSERT_TRUE(Program.WaitForLine("DEBUG: Refused GET /info from 127.0.0.1: it was "
                                  "sent by a web page (Origin: http://x\\u2029" +
                                  Forged + ")"));
  const auto Lines = Program.Lines();
  const auto Logged = [&](const std::string& APart) {
    return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& ALine) {
      return ALine.find(APart) != std::string::npos;
    });
  };
  EXPECT_TRUE(Logged("NotifyLaunch refused: Refused request member \"deviceid\": it holds a "
                     "control character"));
  EXPECT_TRUE(Logged("Refused request member \"appleid\": it holds a control character"));
  EXPECT_TRUE(Logged("NotifyLaunch refused: Refused request member \"filename\": it is longer "
                     "than 1024 bytes"));
  EXPECT_TRUE(
      Logged("the host name \"x\\u2028" + Forged + "\" is not one of this machine's names"));
  for (const auto& Line : Lines) {
    EXPECT_NE(Line.rfind(Forged, 0), 0u) << Line;
    EXPECT_LT(Line.size(), 16u * 1024) << Line.substr(0, 200);
    for (const std::string Raw : {"\r", "\x1b", "\x07", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
      EXPECT_EQ(Line.find(Raw), std::string::npos) << Line.substr(0, 200);
  }
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  Program.Signal(SIGTERM);
  EXPECT_EQ(Program.Wait(), 0);
}

// The program as scripts/run starts it: the stand-ins as tool root, profiles in the home's Library.
TEST_F(THeadlessTest, ServesTheProfilesOfTheHome) {
  const std::string Folder = Tavro::Test::XcodeProfilesFolder(Home.Path());
  const Tavro::Test::TFixtureKind Kinds[] = {
      Tavro::Test::TFixtureKind::Development, Tavro::Test::TFixtureKind::AdHoc,
      Tavro::Test::TFixtureKind::AppStore, Tavro::Test::TFixtureKind::Enterprise};
  for (int I = 0; I < 4; ++I) {
    Tavro::Test::TProfileFixture Fixture;
    Fixture.Kind = Kinds[I];
    Fixture.Name = "Profile " + std::to_string(I);
    Fixture.BundleID = "com.example.app" + std::to_string(I);
    Tavro::Test::WriteProfile(Folder + "/" + std::to_string(I) + ".mobileprovision", Fixture);
  }
  std::vector<std::string> Listed;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder))
    Listed.push_back(Entry.path().string());
  std::sort(Listed.begin(), Listed.end());

  const int Port = Tavro::Test::FreePort();
  WritePort(Port);
  setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1);
  TProgram Program({"--headless"});
  unsetenv(OV::cToolRootVariable);
  ASSERT_TRUE(Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
  httplib::Client Client("127.0.0.1", Port);

  const auto Profiles = Client.Get("/profiles/profiles");
  ASSERT_TRUE(Profiles);
  const OV::TJSON Envelope = OV::TJSON::parse(Profiles->body);
  EXPECT_EQ(Envelope.at("StatusCode"), 0);
  std::vector<std::string> Answered;
  for (const auto& Profile : Envelope.at("Results")) {
    Answered.push_back(Profile.at("FileName").get<std::string>());
    const std::string Number = std::filesystem::path(Answered.back()).stem().string();
    EXPECT_EQ(Profile.at("ProfileName"), "Profile " + Number);
    EXPECT_EQ(Profile.at("BundleID"), "com.example.app" + Number);
  }
  EXPECT_EQ(Answered, Listed);

  const auto File =
      Client.Post("/profiles/profilefile", "{\"bundleid\":\"com.example.app1\",\"profilekind\":1}",
                  "application/json");
  ASSERT_TRUE(File);
  const std::string Text = OV::TJSON::parse(File->body).at("Results").get<std::string>();
  EXPECT_EQ(OV::TBase64Helper::DecodeDecompress(Text),
            Tavro::Test::ReadFile(Folder + "/1.mobileprovision"));

  Program.Signal(SIGTERM);
  EXPECT_EQ(Program.Wait(), 0);
}

} // namespace

namespace {

bool ProcessGone(pid_t APid) {
  for (int I = 0; I < 500; ++I) {
    if (kill(APid, 0) != 0 && errno == ESRCH)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

} // namespace

// SIGTERM while an upload waits for a tool that ignores SIGTERM: the program stops listening,
// kills the tool after its grace and ends with 0 within the shutdown's bound; a second SIGTERM
// during that shutdown ends it at once, and kills the tool then.
TEST_F(THeadlessTest, SigtermWithASlowToolRunningEndsWithinTheBound) {
  struct TCase {
    bool SecondSignal;
    int ExitCode;
  };
  for (const TCase& Case : {TCase{false, 0}, TCase{true, 128 + SIGTERM}}) {
    SCOPED_TRACE(Case.SecondSignal);
    const int Port = Tavro::Test::FreePort();
    Tavro::Test::WriteFile(ProgramFile("options.json"),
                           "{\"port\":" + std::to_string(Port) +
                               ",\"appleIDDefault\":\"cfg@example.com\","
                               "\"appSpecificPasswordDefault\":\"pw\"}");
    Tavro::Test::WriteFile(Home.Path() + "/PAServer/scratch-dir/dev-MyMac/Game.ipa", "ipa");
    Tavro::Test::TFakeTools Tools;
    const std::string PidFile = Home.Path() + "/tool.pid";
    std::filesystem::remove(PidFile);
    const std::string Xcrun = Tools.Root() + "/usr/bin/xcrun";
    std::filesystem::create_directories(std::filesystem::path(Xcrun).parent_path());
    // The ignored signal stays ignored across exec: the sleeping tool is the process itself.
    Tavro::Test::WriteFile(Xcrun, "#!/bin/sh\ntrap '' TERM\necho $$ > '" + PidFile + ".tmp'\nmv '" +
                                      PidFile + ".tmp' '" + PidFile + "'\nexec sleep 60\n");
    std::filesystem::permissions(Xcrun, std::filesystem::perms(0755));
    TProgram Program({"--headless"});
    ASSERT_TRUE(
        Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
    std::thread Client([Port] {
      httplib::Client Upload("127.0.0.1", Port);
      Upload.set_read_timeout(60, 0);
      Upload.Post("/altool/uploadipa", R"({"user":"dev","profile":"MyMac","filename":"Game.ipa"})",
                  "application/json");
    });
    for (int I = 0; I < 2000 && !std::filesystem::exists(PidFile); ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(PidFile));
    const pid_t Tool = std::stoi(Tavro::Test::ReadFile(PidFile));

    const auto Start = std::chrono::steady_clock::now();
    Program.Signal(SIGTERM);
    if (Case.SecondSignal) {
      // Within the tool's grace: the first shutdown is still waiting for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Program.Signal(SIGTERM);
    }
    EXPECT_EQ(Program.Wait(), Case.ExitCode);
    // A guard against a hang, not a measure of speed: the bound is 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(15));
    // Also when the second signal ends the program at once: its tools go with it.
    EXPECT_TRUE(ProcessGone(Tool)) << "the tool ends with the program";
    kill(Tool, SIGKILL);
    Client.join();
  }
}

namespace {

namespace fs = std::filesystem;

// What a settings file that cannot be read is made of, and how the service's error line words it.
struct TUnreadableCase {
  std::string Name;
  // The settings file the case spoils; options.json holds a port and a token otherwise.
  std::string File;
  // Puts the unreadable thing in place of APath.
  std::function<void(const std::string& APath)> Make;
  std::string Reason;
  bool NotARegularFile = true;
  // The program runs as another user (when the test runs as root, which reads any file).
  bool AsOtherUser = false;
};

std::string NotRegularFix() {
  return "Replace it with a regular file that holds the settings, or remove it to start from the "
         "defaults.";
}

std::string PermissionFix(const std::string& AUser, const std::string& AFileName) {
  return "Make it readable by " + AUser + " (sudo chown " + AUser + " '" + AFileName +
         "' && chmod 600 '" + AFileName + "'), or remove it to start from the defaults.";
}

// The file's kind, bytes and mode, to tell that the program left it exactly as it was.
std::string Fingerprint(const std::string& APath) {
  struct stat Info {};
  if (lstat(APath.c_str(), &Info) != 0)
    return "missing";
  std::string Print = std::to_string(Info.st_mode) + " " + std::to_string(Info.st_size);
  if (S_ISREG(Info.st_mode))
    Print += " " + std::to_string(std::hash<std::string>{}(Tavro::Test::ReadFile(APath)));
  if (S_ISLNK(Info.st_mode))
    Print += " -> " + fs::read_symlink(APath).string();
  return Print;
}

bool SomethingListensOn(int APort) {
  httplib::Client Client("127.0.0.1", APort);
  Client.set_connection_timeout(2, 0);
  return static_cast<bool>(Client.Get("/ping"));
}

// A settings file that is there but cannot be read must not leave the door open: the service
// would otherwise serve with the defaults (every address, no token) what the file may close. It
// says which file, why and how to mend it, at error level; stops with 78 before it listens or
// writes anything; and leaves the file as it was (nothing is set aside or saved over it).
TEST_F(THeadlessTest, UnreadableSettingsStopTheServiceWith78AndAreLeftAlone) {
  const bool Root = geteuid() == 0;
  const std::string OtherUser = Root ? "nobody" : OV::TOSDevice::GetUsername();
  const std::string Oversize =
      "{\"port\":1," + std::string(1024 * 1024, ' ') + "\"accessToken\":\"kept\"}";
  const TUnreadableCase Cases[] = {
      {"no permission", "options.json",
       [Root](const std::string& APath) {
         Tavro::Test::WriteOwnerOnlyFile(APath, "{\"port\":1,\"accessToken\":\"kept\"}");
         // Owned by root and readable by root alone, as a start under sudo leaves it.
         fs::permissions(APath, Root ? fs::perms(0600) : fs::perms::none);
       },
       "Permission denied", false, true},
      {"FIFO", "options.json", [](const std::string& APath) { mkfifo(APath.c_str(), 0600); },
       "it is a FIFO, not a regular file"},
      {"link to /dev/zero", "options.json",
       [](const std::string& APath) { fs::create_symlink("/dev/zero", APath); },
       "it is a character device, not a regular file"},
      {"folder", "options.json", [](const std::string& APath) { fs::create_directory(APath); },
       "it is a folder, not a regular file"},
      {"link to nothing", "options.json",
       [](const std::string& APath) { fs::create_symlink(APath + ".gone", APath); },
       "it is a symbolic link to a file that does not exist"},
      {"larger than 1 MiB", "options.json",
       [&Oversize](const std::string& APath) { Tavro::Test::WriteOwnerOnlyFile(APath, Oversize); },
       "it is larger than 1048576 bytes (" + std::to_string(Oversize.size()) + " bytes)"},
      {"debug.json a FIFO", "debug.json",
       [](const std::string& APath) { mkfifo(APath.c_str(), 0600); },
       "it is a FIFO, not a regular file"},
      {"debug.json a link to /dev/zero", "debug.json",
       [](const std::string& APath) { fs::create_symlink("/dev/zero", APath); },
       "it is a character device, not a regular file"},
  };
  for (const std::string Executable : {TAVRO_SERVICE_EXECUTABLE, TAVRO_EXECUTABLE}) {
    for (const auto& Case : Cases) {
      SCOPED_TRACE(Executable + ": " + Case.Name);
      fs::remove_all(Home.Path() + "/Public");
      fs::create_directories(Home.Path() + "/Public/tavro");
      const int Port = Tavro::Test::FreePort();
      if (Case.File != "options.json")
        WritePort(Port);
      const std::string File = ProgramFile(Case.File);
      Case.Make(File);
      if (Case.AsOtherUser && Root) {
        // The program, as nobody, reaches its folder and may write there; only the file is root's.
        for (const std::string& Folder :
             {Home.Path(), Home.Path() + "/Public", Home.Path() + "/Public/tavro"})
          fs::permissions(Folder, fs::perms(0777));
      }
      const std::string Before = Fingerprint(File);
      ASSERT_NE(Before, "missing");

      TProgram Program({"--headless"}, TProgram::TStandardError::Pipe, Executable,
                       Case.AsOtherUser && Root);
      EXPECT_EQ(Program.Wait(), Tavro::THeadless::cExitUnreadableSettings);
      const std::string Fix =
          Case.NotARegularFile ? NotRegularFix() : PermissionFix(OtherUser, File);
      EXPECT_EQ(Program.Lines(),
                (std::vector<std::string>{
                    "DEBUG: Settings file " + File + " cannot be read: " + Case.Reason +
                        "; it is left as it is and its settings are not used. Fix: " + Fix,
                    "DEBUG: Tavro does not serve with settings it cannot read and stops (exit "
                    "status 78)"}));
      EXPECT_EQ(Fingerprint(File), Before) << "the file is left as it was";
      // Nothing else was written: no copy set aside, no templates, no settings saved.
      std::vector<std::string> Written;
      for (const auto& Entry : fs::directory_iterator(Home.Path() + "/Public/tavro"))
        if (Entry.path().filename() != Case.File && Entry.path().filename() != "options.json")
          Written.push_back(Entry.path().filename().string());
      EXPECT_EQ(Written, std::vector<std::string>{}) << "the folder holds more than before";
      if (Case.File != "options.json") {
        EXPECT_FALSE(SomethingListensOn(Port)) << "the port of the readable options";
      }
    }
  }
}

// The same under the journal: the reason is an error ("<3>"), so that `journalctl -p err` shows it.
TEST_F(THeadlessTest, UnreadableSettingsAreErrorsInTheJournal) {
  fs::create_directories(Home.Path() + "/Public/tavro");
  ASSERT_EQ(mkfifo(ProgramFile("options.json").c_str(), 0600), 0);
  TProgram Program({"--headless"}, TProgram::TStandardError::Journal, TAVRO_SERVICE_EXECUTABLE);
  EXPECT_EQ(Program.Wait(), Tavro::THeadless::cExitUnreadableSettings);
  const auto Lines = Program.Lines();
  ASSERT_EQ(Lines.size(), 2u) << ::testing::PrintToString(Lines);
  EXPECT_EQ(Lines[0].rfind("<3>DEBUG: Settings file " + ProgramFile("options.json") +
                               " cannot be read: it is a FIFO",
                           0),
            0u)
      << Lines[0];
  EXPECT_EQ(Lines[1], "<3>DEBUG: Tavro does not serve with settings it cannot read and stops "
                      "(exit status 78)");
}

// debug.json is read on every upload: one that turns into a FIFO while the service runs neither
// holds the upload up nor lets it run for real when it may have asked for a dry run.
TEST_F(THeadlessTest, UploadWithAnUnreadableDebugFileIsRefusedAtOnce) {
  const int Port = Tavro::Test::FreePort();
  Tavro::Test::WriteOwnerOnlyFile(ProgramFile("options.json"),
                                  "{\"port\":" + std::to_string(Port) +
                                      ",\"appleIDDefault\":\"cfg@example.com\","
                                      "\"appSpecificPasswordDefault\":\"pw\"}");
  Tavro::Test::WriteFile(Home.Path() + "/PAServer/scratch-dir/dev-MyMac/Game.ipa", "ipa");
  Tavro::Test::TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  TProgram Program({"--headless"}, TProgram::TStandardError::Pipe, TAVRO_SERVICE_EXECUTABLE);
  ASSERT_TRUE(Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
  const std::string Debug = ProgramFile("debug.json");
  ASSERT_EQ(mkfifo(Debug.c_str(), 0600), 0);
  httplib::Client Client("127.0.0.1", Port);
  Client.set_read_timeout(20, 0);
  const auto Response =
      Client.Post("/altool/uploadipa", R"({"user":"dev","profile":"MyMac","filename":"Game.ipa"})",
                  "application/json");
  ASSERT_TRUE(Response) << "the upload was answered";
  const std::string Line = "Settings file " + Debug +
                           " cannot be read: it is a FIFO, not a regular file; it is left as it "
                           "is and its settings are not used. Fix: " +
                           NotRegularFix();
  EXPECT_EQ(Response->body, OV::TJSON({{"StatusCode", 902},
                                       {"StatusText", "-1: " + Line +
                                                          "; the upload is not run, since the "
                                                          "file may ask to simulate it"}})
                                .dump());
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  EXPECT_TRUE(fs::is_fifo(Debug));
  Program.Signal(SIGTERM);
  EXPECT_EQ(Program.Wait(), 0);
  const auto Lines = Program.Lines();
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "DEBUG: " + Line), Lines.end());
}

} // namespace

namespace {

// Something other than a file where the lock file goes neither hangs the start (Qt reads an
// existing lock to learn its holder) nor keeps the service from serving; it is named, with the fix.
TEST_F(THeadlessTest, AFifoInPlaceOfTheLockFileIsNamedAndTheServiceServes) {
  const int Port = Tavro::Test::FreePort();
  WritePort(Port);
  const std::string Lock = ProgramFile("tavro.lock");
  ASSERT_EQ(mkfifo(Lock.c_str(), 0600), 0);
  TProgram Program({"--headless"}, TProgram::TStandardError::Pipe, TAVRO_SERVICE_EXECUTABLE);
  ASSERT_TRUE(Program.WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
  EXPECT_TRUE(Program.WaitForLine("DEBUG: The lock file " + Lock +
                                  " is a FIFO, not a regular file; a second copy of Tavro would "
                                  "not be noticed. Remove it: rm '" +
                                  Lock + "'"));
  Program.Signal(SIGTERM);
  EXPECT_EQ(Program.Wait(), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(Lock));
}

} // namespace
