#include "OV.Base64.Helpers.h"
#include "OV.DateUtils.h"
#include "OV.Json.h"
#include "OV.Libplist.h"
#include "OV.MobileDevice.h"
#include "OV.OSDevice.h"
#include "OV.OSLog.h"
#include "Tavro.Test.FakeMobileDevice.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Web.h"
#include "Tavro.WebAction.System.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <plist/plist.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <zip.h>

namespace fs = std::filesystem;
using OV::TJSON;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;

namespace {

const char* const cWorkspaceInfo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>LastAccessedDate</key>\n\t<date>2025-01-01</date>\n"
    "\t<key>WorkspacePath</key>\n"
    "\t<string>/Users/dev/Projects/Widgets/Widgets.xcodeproj</string>\n"
    "</dict>\n</plist>\n";

// Calls AVisit(archive, index) for every entry of a zip archive held in memory, in archive order.
template <class TVisit> void ForEachZipEntry(const std::string& AArchive, TVisit AVisit) {
  zip_error_t Error;
  zip_error_init(&Error);
  zip_source_t* Source = zip_source_buffer_create(AArchive.data(), AArchive.size(), 0, &Error);
  zip_t* Zip = zip_open_from_source(Source, ZIP_RDONLY, &Error);
  if (!Zip) {
    ADD_FAILURE() << "not a zip archive: " << zip_error_strerror(&Error);
    zip_source_free(Source);
    return;
  }
  for (zip_int64_t I = 0; I < zip_get_num_entries(Zip, 0); ++I)
    AVisit(Zip, static_cast<zip_uint64_t>(I));
  zip_close(Zip);
}

// The entries of a zip archive held in memory, with their contents.
std::map<std::string, std::string> ZipEntries(const std::string& AArchive) {
  std::map<std::string, std::string> Entries;
  ForEachZipEntry(AArchive, [&](zip_t* AZip, zip_uint64_t AIndex) {
    zip_stat_t Stat;
    zip_stat_index(AZip, AIndex, 0, &Stat);
    std::string Content(Stat.size, '\0');
    zip_file_t* File = zip_fopen_index(AZip, AIndex, 0);
    zip_fread(File, Content.data(), Stat.size);
    zip_fclose(File);
    Entries[Stat.name] = Content;
    EXPECT_EQ(Stat.comp_method, ZIP_CM_DEFLATE) << Stat.name;
  });
  return Entries;
}

// The entry names of a zip archive held in memory, in archive order.
std::vector<std::string> ZipNames(const std::string& AArchive) {
  std::vector<std::string> Names;
  ForEachZipEntry(AArchive, [&](zip_t* AZip, zip_uint64_t AIndex) {
    Names.push_back(zip_get_name(AZip, AIndex, 0));
  });
  return Names;
}

// The system log's lines while it lives.
class TLogCapture {
public:
  TLogCapture() {
    OV::TPlatformOSLog::SetMirror([this](const std::string& ALine) {
      std::lock_guard Guard(FLock);
      FLines.push_back(ALine);
    });
  }
  ~TLogCapture() { OV::TPlatformOSLog::SetMirror(nullptr); }
  bool Has(const std::string& ALine) const {
    std::lock_guard Guard(FLock);
    return std::find(FLines.begin(), FLines.end(), ALine) != FLines.end();
  }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

class TSystemEndpointsTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    static std::once_flag Configured;
    std::call_once(Configured, [] {
      Tavro::TTavroWeb::Configure();
      Tavro::TWebActionSystemConfig::Configure();
    });
  }

  TTempHome Home;
  std::string DerivedData = Home.Path() + "/Library/Developer/Xcode/DerivedData";
  std::unique_ptr<Tavro::Test::TTestListener> Listener =
      std::make_unique<Tavro::Test::TTestListener>();
  std::unique_ptr<httplib::Client> Client = Listener->NewClient();

  TJSON Get(const std::string& APath, int AStatus = 200) {
    return Tavro::Test::GetJSON(*Client, APath, AStatus);
  }
  TJSON Post(const std::string& APath, const TJSON& ABody) {
    return Tavro::Test::PostJSON(*Client, APath, ABody.dump());
  }

  std::string Project(const std::string& AName, const char* AInfo = cWorkspaceInfo) {
    const std::string Folder = DerivedData + "/" + AName;
    fs::create_directories(Folder + "/Build");
    if (AInfo)
      WriteFile(Folder + "/info.plist", AInfo);
    return Folder;
  }
  std::string Extension(const std::string& AFolder) {
    WriteFile(AFolder + "/Info.plist", "<plist/>");
    WriteFile(AFolder + "/Base.lproj/Main.strings", "\"a\" = \"b\";");
    WriteFile(AFolder + "/Share", std::string(100000, 'x'));
    return AFolder;
  }
};

TEST_F(TSystemEndpointsTest, DevicesListsTheMonitorsDevices) {
  EXPECT_EQ(Get("/system/devices"), TJSON::parse(R"({"StatusCode":0,"Results":[]})"));
  const auto Devices = std::make_shared<Tavro::Test::TFakeMobileDeviceAPI>();
  OV::TMobileDeviceMonitor::Current().SetAPI(Devices);
  OV::TMobileDeviceMonitor::Current().SetIsActive(true);
  Devices->Arrive(
      "h",
      {"00008101-A",
       {{"DeviceName", "Caf\xc3\xa9 phone"}, {"ProductVersion", "17.2"}, {"BuildVersion", "21C62"}},
       0});
  const auto Response = Client->Get("/system/devices");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->body, "{\"StatusCode\":0,\"Results\":[{\"DeviceID\":\"00008101-A\","
                            "\"DeviceName\":\"Caf\\u00E9 phone\",\"DeviceProductVersion\":"
                            "\"17.2\",\"DeviceBuildVersion\":\"21C62\",\"DeviceIsLocked\":"
                            "\"Unknown\"}]}");
  OV::TMobileDeviceMonitor::Current().SetAPI(std::make_shared<Tavro::Test::TFakeMobileDeviceAPI>());
}

TEST_F(TSystemEndpointsTest, ExtensionNamesListsBuiltExtensionsNotEmbeddedOnes) {
  const std::string Widgets = Project("Widgets-abc");
  const std::string Standalone = Extension(Widgets + "/Build/Products/Debug-iphoneos/Share.appex");
  Extension(Widgets + "/Build/Products/Debug-iphoneos/Widgets.app/PlugIns/Share.appex");
  Extension(Widgets + "/Build/Intermediates.noindex/Share.appex");
  Project("NoWorkspace-def", "<plist><dict><key>Other</key></dict></plist>\n");
  fs::remove_all(DerivedData + "/NoWorkspace-def/Build");
  Extension(Project("NoInfo-ghi", nullptr) + "/Build/Products/Debug/Other.appex");
  const auto Written = fs::last_write_time(Standalone);

  const TJSON Answer = Get("/system/extensionnames");
  ASSERT_EQ(Answer["StatusCode"], 0);
  ASSERT_EQ(Answer["Results"].size(), 1u) << Answer.dump();
  const std::string Entry = Answer["Results"][0];
  const std::string Prefix = "/Users/dev/Projects/Widgets/Widgets.xcodeproj|" + Standalone + "|";
  ASSERT_EQ(Entry.substr(0, Prefix.size()), Prefix);
  const std::string Stamp = Entry.substr(Prefix.size());
  EXPECT_EQ(Stamp.back(), 'Z');
  const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(Written).time_since_epoch())
                           .count();
  EXPECT_EQ(Stamp.substr(0, 19),
            OV::DateToISO8601(OV::UTCToLocal(OV::UnixToDateTime(Seconds))).substr(0, 19))
      << "the local time as stored";
}

TEST_F(TSystemEndpointsTest, ExtensionNamesFailsWithoutDerivedDataOrBuildFolder) {
  auto Response = Client->Get("/system/extensionnames");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 500);
  EXPECT_EQ(Response->body, "EDirectoryNotFoundException: The specified path was not found");
  fs::remove_all(Project("Widgets-abc") + "/Build");
  Response = Client->Get("/system/extensionnames");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 500);
}

TEST_F(TSystemEndpointsTest, ExtensionFilesReturnsEachFolderAsCompressedZip) {
  const std::string Products = Project("Widgets-abc") + "/Build/Products/Debug-iphoneos";
  const std::string Share = Extension(Products + "/Share.appex");
  const std::string Today = Products + "/Today.appex";
  WriteFile(Today + "/Today", "binary\x01\x02");
  // A temporary folder of this test's own: archives of tests running beside it are not its own.
  const std::string Temp = Home.Path() + "/tmp";
  fs::create_directories(Temp);
  const Tavro::Test::TScopedEnv TempDir("TMPDIR", Temp);
  const TJSON Answer = Post("/system/extensionfiles", {{"extensions", {Share, Today}}});
  ASSERT_EQ(Answer["StatusCode"], 0) << Answer.dump();
  ASSERT_EQ(Answer["Results"].size(), 2u);
  const std::string First = Answer["Results"][0];
  EXPECT_NE(First.find("\r\n"), std::string::npos) << "Base64 in lines";
  EXPECT_EQ(ZipEntries(OV::TBase64Helper::DecodeDecompress(First)),
            (std::map<std::string, std::string>{{"Base.lproj/Main.strings", "\"a\" = \"b\";"},
                                                {"Info.plist", "<plist/>"},
                                                {"Share", std::string(100000, 'x')}}));
  EXPECT_EQ(ZipEntries(OV::TBase64Helper::DecodeDecompress(Answer["Results"][1])),
            (std::map<std::string, std::string>{{"Today", "binary\x01\x02"}}));
  for (const auto& Left : fs::directory_iterator(Temp))
    EXPECT_EQ(Left.path().filename().string().rfind("Share-", 0), std::string::npos)
        << "archives are removed: " << Left.path();
}

TEST_F(TSystemEndpointsTest, ExtensionFilesAnswers905ForMissingFoldersAndPacksNothing) {
  const std::string Products = Project("Widgets-abc") + "/Build/Products/Debug";
  const std::string Share = Extension(Products + "/Share.appex");
  const TJSON Answer =
      Post("/system/extensionfiles", {{"extensions", {Share, Products + "/Gone.appex"}}});
  EXPECT_EQ(Answer, TJSON({{"StatusCode", 905},
                           {"StatusText",
                            "Could not find the following:\r\n" + Products + "/Gone.appex"}}));
}

TEST_F(TSystemEndpointsTest, ExtensionFilesAnswersPathsOutsideDerivedDataAsMissing) {
  const std::string Products = Project("Widgets-abc") + "/Build/Products/Debug";
  const std::string Share = Extension(Products + "/Share.appex");
  Extension(Home.Path() + "/Secret.appex");
  fs::create_directories(Home.Path() + "/Documents");
  fs::create_symlink(Home.Path() + "/Documents", Products + "/Linked.appex");
  const std::vector<std::string> Refused = {
      Home.Path() + "/Documents",
      Home.Path() + "/Secret.appex",
      Products + "/../../../../../../Secret.appex",
      "Widgets-abc/Build/Products/Debug/Share.appex",
      Products + "/Linked.appex",
      DerivedData,
  };
  for (const auto& Path : Refused) {
    EXPECT_EQ(
        Post("/system/extensionfiles", {{"extensions", {Share, Path}}}),
        TJSON({{"StatusCode", 905}, {"StatusText", "Could not find the following:\r\n" + Path}}))
        << "existing or not, only the refused path is named, and nothing is packed";
  }
  EXPECT_EQ(Post("/system/extensionfiles",
                 {{"extensions", {"/no/such/Ext.appex", Share, Products + "/Gone.appex"}}}),
            TJSON({{"StatusCode", 905},
                   {"StatusText", "Could not find the following:\r\n/no/such/Ext.appex\r\n" +
                                      Products + "/Gone.appex"}}));
}

TEST_F(TSystemEndpointsTest, ExtensionSwappedForALinkOnceCheckedIsPackedAsChecked) {
  const std::string Products = DerivedData + "/Widgets-abc/Build/Products/Debug";
  const std::string Share = Products + "/Share.appex";
  const std::string Outside = Home.Path() + "/Outside";
  // The extension, a parent inside DerivedData, and DerivedData itself: each is moved aside and
  // replaced by a link to an outside tree that leads to a secret by the same path.
  for (const std::string& Swapped : {Share, Products, DerivedData}) {
    fs::remove_all(Home.Path() + "/Library");
    fs::remove_all(Outside);
    Project("Widgets-abc");
    Extension(Share);
    const fs::path Decoy =
        Outside / fs::path(Share).lexically_relative(fs::path(Swapped).parent_path());
    WriteFile((Decoy / "Info.plist").string(), "secret");
    WriteFile((Decoy / "secret").string(), "secret");
    Tavro::TExtensionFilesAction::SetCheckedHandler([&](const std::string&) {
      fs::rename(Swapped, Swapped + ".checked");
      fs::create_directory_symlink(Outside / fs::path(Swapped).filename(), Swapped);
    });
    const TJSON Answer = Post("/system/extensionfiles", {{"extensions", {Share}}});
    Tavro::TExtensionFilesAction::SetCheckedHandler(nullptr);

    ASSERT_TRUE(fs::is_regular_file(Share + "/secret"))
        << Swapped << ": the name leads outside now";
    ASSERT_EQ(Answer["StatusCode"], 0) << Swapped << ": " << Answer.dump();
    const auto Entries = ZipEntries(OV::TBase64Helper::DecodeDecompress(Answer["Results"][0]));
    std::vector<std::string> Names;
    for (const auto& Entry : Entries)
      Names.push_back(Entry.first);
    EXPECT_EQ(Names, (std::vector<std::string>{"Base.lproj/Main.strings", "Info.plist", "Share"}))
        << Swapped;
    EXPECT_EQ(Entries.count("Info.plist") ? Entries.at("Info.plist") : "", "<plist/>") << Swapped;
    EXPECT_TRUE(Entries.count("Share") && Entries.at("Share") == std::string(100000, 'x'))
        << Swapped;
  }
}

TEST_F(TSystemEndpointsTest, ExtensionReachedThroughALinkToOutsideIsRefused) {
  const std::string Products = Project("Widgets-abc") + "/Build/Products";
  const std::string Share = Extension(Products + "/Debug/Share.appex");
  const std::string Outside = Home.Path() + "/Outside";
  // Outside trees that look like built extensions, so that only where they lie refuses them.
  for (const std::string Secret :
       {"/Linked.appex", "/Release/Share.appex", "/Other-xyz/Build/Products/Debug/Share.appex"})
    WriteFile(Outside + Secret + "/secret", "secret");
  fs::create_directory_symlink(Outside + "/Linked.appex", Products + "/Debug/Linked.appex");
  fs::create_directory_symlink(Outside + "/Release", Products + "/Release");
  fs::create_directory_symlink(Outside + "/Other-xyz", DerivedData + "/Other-xyz");
  WriteFile(Outside + "/Other-xyz/info.plist", cWorkspaceInfo);

  for (const std::string& Path :
       {Products + "/Debug/Linked.appex", Products + "/Release/Share.appex",
        DerivedData + "/Other-xyz/Build/Products/Debug/Share.appex"}) {
    EXPECT_EQ(
        Post("/system/extensionfiles", {{"extensions", {Share, Path}}}),
        TJSON({{"StatusCode", 905}, {"StatusText", "Could not find the following:\r\n" + Path}}))
        << "a link leading out refuses the path, and nothing is packed";
  }
}

TEST_F(TSystemEndpointsTest, LinksInsideAnExtensionAreLeftOut) {
  const std::string Share = Extension(Project("Widgets-abc") + "/Build/Products/Debug/Share.appex");
  WriteFile(Share + "/Deep/Deeper/real.txt", "real");
  WriteFile(Share + "/Deep-2", "two");
  WriteFile(Home.Path() + "/Outside/secret", "secret");
  fs::create_symlink(Home.Path() + "/Outside/secret", Share + "/leak");
  fs::create_directory_symlink(Home.Path() + "/Outside", Share + "/Leak.lproj");
  fs::create_symlink(Share + "/Info.plist", Share + "/Base.lproj/again.plist");
  TLogCapture Log;

  const TJSON Answer = Post("/system/extensionfiles", {{"extensions", {Share}}});
  ASSERT_EQ(Answer["StatusCode"], 0) << Answer.dump();
  const std::string Archive = OV::TBase64Helper::DecodeDecompress(Answer["Results"][0]);
  EXPECT_EQ(ZipEntries(Archive),
            (std::map<std::string, std::string>{{"Base.lproj/Main.strings", "\"a\" = \"b\";"},
                                                {"Deep-2", "two"},
                                                {"Deep/Deeper/real.txt", "real"},
                                                {"Info.plist", "<plist/>"},
                                                {"Share", std::string(100000, 'x')}}));
  EXPECT_EQ(ZipNames(Archive),
            (std::vector<std::string>{"Base.lproj/Main.strings", "Deep-2", "Deep/Deeper/real.txt",
                                      "Info.plist", "Share"}))
      << "in name order of the whole relative path";
  for (const std::string Link : {"leak", "Leak.lproj", "Base.lproj/again.plist"})
    EXPECT_TRUE(Log.Has("DEBUG: Not packed: " + Link + " is a symbolic link")) << Link;
}

TEST_F(TSystemEndpointsTest, ExtensionFolderWithTrailingSlashIsServed) {
  const std::string Share = Extension(Project("Widgets-abc") + "/Build/Products/Debug/Share.appex");
  const TJSON Answer = Post("/system/extensionfiles", {{"extensions", {Share + "/"}}});
  ASSERT_EQ(Answer["StatusCode"], 0) << Answer.dump();
  EXPECT_EQ(ZipEntries(OV::TBase64Helper::DecodeDecompress(Answer["Results"][0])).size(), 3u);
}

TEST_F(TSystemEndpointsTest, ExtensionWithoutFilesIsAnEmptyArchive) {
  const std::string Empty = Project("Widgets-abc") + "/Build/Products/Debug/Empty.appex";
  fs::create_directories(Empty + "/Base.lproj");
  const TJSON Answer = Post("/system/extensionfiles", {{"extensions", {Empty}}});
  ASSERT_EQ(Answer["StatusCode"], 0) << Answer.dump();
  const std::string Archive = OV::TBase64Helper::DecodeDecompress(Answer["Results"][0]);
  EXPECT_EQ(Archive.substr(0, 4), "PK\x05\x06");
  EXPECT_TRUE(ZipNames(Archive).empty());
}

TEST_F(TSystemEndpointsTest, ExtensionFilesRequestShape) {
  EXPECT_EQ(Post("/system/extensionfiles", {{"extension", TJSON::array()}}),
            TJSON::parse(R"({"StatusCode":422,"StatusText":""})"));
  EXPECT_EQ(Post("/system/extensionfiles", {{"extensions", "Share.appex"}}),
            TJSON::parse(R"({"StatusCode":422,"StatusText":""})"));
  EXPECT_EQ(Post("/system/extensionfiles", {{"extensions", TJSON::array()}}),
            TJSON::parse(R"({"StatusCode":0,"Results":[]})"));
}

TEST_F(TSystemEndpointsTest, ConcurrentRequestsForSameNamedExtensionsGetTheirOwnArchives) {
  const std::string A = Project("A-1") + "/Build/Products/Debug/Share.appex";
  const std::string B = DerivedData + "/A-1/Build/Products/Release/Share.appex";
  WriteFile(A + "/which", "debug");
  WriteFile(B + "/which", std::string(200000, 'r'));
  std::vector<std::thread> Threads;
  std::atomic<int> Wrong{0};
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      auto Own = Listener->NewClient();
      const std::string Folder = T % 2 ? B : A;
      for (int I = 0; I < 5; ++I) {
        const auto Response = Own->Post(
            "/system/extensionfiles", TJSON({{"extensions", {Folder}}}).dump(), "application/json");
        const TJSON Answer = OV::TJSONHelper::Parse(Response ? Response->body : "");
        // A thread must not throw: an answer of another shape counts as wrong.
        if (!Answer.is_object() || !Answer.contains("Results") || !Answer["Results"].is_array() ||
            Answer["Results"].empty() || !Answer["Results"][0].is_string()) {
          ++Wrong;
          continue;
        }
        const auto Entries = ZipEntries(OV::TBase64Helper::DecodeDecompress(Answer["Results"][0]));
        const auto Which = Entries.find("which");
        if (Which == Entries.end() || Which->second != (T % 2 ? std::string(200000, 'r') : "debug"))
          ++Wrong;
      }
    });
  for (auto& Thread : Threads)
    Thread.join();
  EXPECT_EQ(Wrong, 0);
}

// The answer is built in memory, so what one request may have packed is bounded: no extension
// twice, at most 64 of them, at most 1 GiB of files.
TEST_F(TSystemEndpointsTest, ExtensionFilesRefusesRequestsBeyondItsLimits) {
  const std::string Products = Project("Widgets-abc") + "/Build/Products/Debug";
  const std::string Share = Extension(Products + "/Share.appex");
  const std::string Huge = Products + "/Huge.appex";
  fs::create_directories(Huge + "/Sub");
  // Sparse: its size counts, no disk space is used.
  { std::ofstream(Huge + "/Sub/Binary"); }
  fs::resize_file(Huge + "/Sub/Binary", (uint64_t(1) << 30) + 1);
  std::vector<std::string> Many;
  for (int I = 0; I < 65; ++I)
    Many.push_back(Products + "/E" + std::to_string(I) + ".appex");
  struct TCase {
    const char* Name;
    TJSON Extensions;
    std::string Text;
  };
  const TCase Cases[] = {
      {"65 extensions", Many, "At most 64 extensions can be packed in one request"},
      {"the same twice",
       {Share, Share},
       "An extension can be packed once in a request: " + Share + " names one named before"},
      {"the same under another name",
       {Share, Products + "/../Debug/Share.appex/"},
       "An extension can be packed once in a request: " + Products +
           "/../Debug/Share.appex names one named before"},
      {"more than 1 GiB",
       {Share, Huge},
       "The extensions hold more than 1 GiB (1073741824 bytes) of files to pack"},
  };
  size_t Checked = 0;
  Tavro::TExtensionFilesAction::SetCheckedHandler([&](const std::string&) { ++Checked; });
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Post("/system/extensionfiles", {{"extensions", Case.Extensions}}),
              TJSON({{"StatusCode", 905}, {"StatusText", Case.Text}}));
  }
  EXPECT_EQ(Checked, 0u) << "nothing is packed";
  Many.resize(64);
  for (auto& Folder : Many)
    WriteFile(Folder + "/f", "x");
  const TJSON Sixty4 = Post("/system/extensionfiles", {{"extensions", Many}});
  EXPECT_EQ(Sixty4["StatusCode"], 0);
  EXPECT_EQ(Sixty4["Results"].size(), 64u);
  Tavro::TExtensionFilesAction::SetCheckedHandler(nullptr);
}

// Many requests at once build their answers a few at a time, as many as there are cores.
TEST_F(TSystemEndpointsTest, ExtensionAnswersAreBuiltAtMostOnePerCoreAtOnce) {
  const std::string Products = Project("Widgets-abc") + "/Build/Products/Debug";
  const std::string Share = Extension(Products + "/Share.appex");
  std::atomic<int> Building{0};
  std::atomic<int> MostAtOnce{0};
  Tavro::TExtensionFilesAction::SetCheckedHandler([&](const std::string&) {
    const int Now = ++Building;
    for (int Most = MostAtOnce; Now > Most && !MostAtOnce.compare_exchange_weak(Most, Now);)
      ;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --Building;
  });
  const int Cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> Threads;
  std::atomic<int> Answered{0};
  std::mutex Lock;
  std::string Unanswered;
  for (int T = 0; T < Cores + 3; ++T)
    Threads.emplace_back([&] {
      auto Own = Listener->NewClient();
      const auto Response = Own->Post("/system/extensionfiles",
                                      TJSON({{"extensions", {Share}}}).dump(), "application/json");
      // What did not come back as a success is told, not taken apart (a thread must not throw).
      const TJSON Answer = OV::TJSONHelper::Parse(Response ? Response->body : "");
      if (Answer.is_object() && Answer.value("StatusCode", -1) == 0) {
        ++Answered;
        return;
      }
      const std::lock_guard Guard(Lock);
      Unanswered += Response
                        ? std::to_string(Response->status) + " " + Response->body.substr(0, 200)
                        : "no answer (" + httplib::to_string(Response.error()) + ")";
      Unanswered += "\n";
    });
  for (auto& Thread : Threads)
    Thread.join();
  Tavro::TExtensionFilesAction::SetCheckedHandler(nullptr);
  EXPECT_EQ(Answered, Cores + 3) << Unanswered;
  EXPECT_LE(MostAtOnce, Cores);
  EXPECT_GE(MostAtOnce, 1);
}

TEST_F(TSystemEndpointsTest, ShowAppRevealsOrAnswers900) {
  std::vector<std::string> Revealed;
  OV::TOSDevice::SetRevealHandler(
      [&](const std::vector<std::string>& AFiles) { Revealed.push_back(AFiles.at(0)); });
  const std::string App = Home.Path() + "/PAServer/scratch-dir/dev-MyMac/Game.app";
  fs::create_directories(App);
  EXPECT_EQ(
      Post("/system/showapp", {{"user", "dev"}, {"profile", "MyMac"}, {"filename", "Game.app"}}),
      TJSON::parse(R"({"StatusCode":0,"StatusText":""})"));
  EXPECT_EQ(
      Post("/system/showapp", {{"user", "dev"}, {"profile", "MyMac"}, {"filename", "No.app"}}),
      TJSON(
          {{"StatusCode", 900},
           {"StatusText", Home.Path() + "/PAServer/scratch-dir/dev-MyMac/No.app does not exist"}}));
  const TJSON Refused =
      Post("/system/showapp", {{"user", ".."}, {"profile", "x"}, {"filename", "Game.app"}});
  EXPECT_EQ(Refused["StatusCode"], 900);
  EXPECT_EQ(std::string(Refused["StatusText"]).find("Refused app reference"), 0u);
  OV::TOSDevice::SetRevealHandler(nullptr);
  EXPECT_EQ(Revealed, std::vector<std::string>({App}));
}

// The listener's own sockets of a port: its acceptor and the connections it accepted (a client's
// socket has a port of its own), each with whether it closes on exec.
std::vector<bool> ListenerSocketsCloseOnExec(int APort) {
  std::vector<bool> Flags;
  for (const auto& Entry : fs::directory_iterator("/proc/self/fd")) {
    const int Fd = std::stoi(Entry.path().filename().string());
    // Told by the link's name, not by a call on the descriptor: other threads (the desktop
    // bus's) open and close theirs meanwhile.
    std::error_code Error;
    if (!fs::read_symlink(Entry.path(), Error).string().starts_with("socket:"))
      continue;
    sockaddr_storage Address{};
    socklen_t Size = sizeof Address;
    if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
      continue;
    int Port = -1;
    if (Address.ss_family == AF_INET)
      Port = ntohs(reinterpret_cast<const sockaddr_in&>(Address).sin_port);
    else if (Address.ss_family == AF_INET6)
      Port = ntohs(reinterpret_cast<const sockaddr_in6&>(Address).sin6_port);
    if (Port == APort)
      Flags.push_back((::fcntl(Fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return Flags;
}

// The desktop's way, through the real listener: without a file manager on the session bus the
// folder goes to xdg-open, here a fake on PATH that lists the descriptors it was started with.
// Neither the listener's sockets nor any other descriptor of the service may reach it.
TEST_F(TSystemEndpointsTest, ShowAppStartsTheOpenerWithNoDescriptorOfTheService) {
  const std::string Bin = Home.Path() + "/bin";
  const std::string Listing = Home.Path() + "/fds.txt";
  const std::string Opener = Bin + "/xdg-open";
  // The listing comes from a subshell and find(1), processes of their own (the shell may open a
  // redirection's file in itself), so that it adds no descriptor to the shell's; the shell holds
  // its script open besides the standard three.
  const std::string Script = "#!/bin/sh\n"
                             "( printf '%s\\n' \"$@\" ) > '" +
                             Listing +
                             ".args'\n"
                             "( find /proc/$$/fd -mindepth 1 -printf '%f %l\\n' ) > '" +
                             Listing +
                             ".tmp'\n"
                             "mv '" +
                             Listing + ".tmp' '" + Listing + "'\n";
  WriteFile(Opener, Script);
  fs::permissions(Opener, fs::perms::owner_all);
  const char* Path = std::getenv("PATH");
  Tavro::Test::TScopedEnv OpenerFirst("PATH", Bin + ":" + (Path ? Path : "/usr/bin:/bin"));
  Tavro::Test::TScopedEnv NoBus("DBUS_SESSION_BUS_ADDRESS",
                                "unix:path=" + Home.Path() + "/no-session-bus");
  const std::string Folder = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";
  fs::create_directories(Folder + "/Game.app");
  // A descriptor without close-on-exec, as a library of the service might open one.
  const int Leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(Leaky, 0);

  EXPECT_EQ(
      Post("/system/showapp", {{"user", "dev"}, {"profile", "MyMac"}, {"filename", "Game.app"}}),
      TJSON::parse(R"({"StatusCode":0,"StatusText":""})"));
  // The connection that asked is still open, and so is the acceptor.
  const std::vector<bool> Sockets = ListenerSocketsCloseOnExec(Listener->Port());
  EXPECT_GE(Sockets.size(), 2u);
  EXPECT_EQ(std::count(Sockets.begin(), Sockets.end(), false), 0);

  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(Listing) && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(Leaky);
  ASSERT_TRUE(fs::exists(Listing));
  EXPECT_EQ(Tavro::Test::ReadFile(Listing + ".args"), Folder + "\n");
  std::map<int, std::string> Descriptors;
  std::istringstream In(Tavro::Test::ReadFile(Listing));
  for (std::string Line; std::getline(In, Line);)
    Descriptors[std::stoi(Line.substr(0, Line.find(' ')))] = Line.substr(Line.find(' ') + 1);
  EXPECT_EQ(Descriptors[0], "/dev/null");
  EXPECT_TRUE(Descriptors.count(1) && Descriptors.count(2));
  for (const auto& [Fd, Target] : Descriptors)
    EXPECT_TRUE(Fd <= 2 || Target == Opener) << Fd << " -> " << Target << " among\n"
                                             << Tavro::Test::ReadFile(Listing);
}

// Nothing is revealed through a name cut short by a NUL, or through a linked scratch folder.
TEST_F(TSystemEndpointsTest, ShowAppRefusesControlCharactersAndLinksOut) {
  std::vector<std::string> Revealed;
  OV::TOSDevice::SetRevealHandler(
      [&](const std::vector<std::string>& AFiles) { Revealed.push_back(AFiles.at(0)); });
  const std::string Scratch = Home.Path() + "/PAServer/scratch-dir";
  const std::string Outside = Home.Path() + "/outside";
  fs::create_directories(Outside + "/Secret.app");
  fs::create_directories(Scratch);
  const std::string Nul(1, '\0');
  const TJSON Attacks[] = {
      {{"user", "dev"},
       {"profile", "MyMac"},
       {"filename", "../../../outside/Secret.app" + Nul + "/../x"}},
      {{"user", ".." + Nul}, {"profile", "MyMac"}, {"filename", "Secret.app"}},
      {{"user", "dev"}, {"profile", "My\nMac"}, {"filename", "Secret.app"}},
  };
  const std::string Members[] = {"filename", "user", "profile"};
  for (size_t I = 0; I < std::size(Attacks); ++I)
    EXPECT_EQ(Post("/system/showapp", Attacks[I]),
              TJSON({{"StatusCode", 900},
                     {"StatusText", "Refused request member \"" + Members[I] +
                                        "\": it holds a control character"}}));
  fs::create_directory_symlink(Outside, Scratch + "/dev-MyMac");
  const TJSON Linked =
      Post("/system/showapp", {{"user", "dev"}, {"profile", "MyMac"}, {"filename", "Secret.app"}});
  EXPECT_EQ(Linked["StatusCode"], 900);
  EXPECT_NE(std::string(Linked["StatusText"]).find("symbolic link"), std::string::npos);
  OV::TOSDevice::SetRevealHandler(nullptr);
  EXPECT_TRUE(Revealed.empty());
}

TEST_F(TSystemEndpointsTest, ExtensionPathsWithControlCharactersAreRefused) {
  const std::string Folder =
      Home.Path() + "/Library/Developer/Xcode/DerivedData" + std::string(1, '\0') + "/x.appex";
  EXPECT_EQ(Post("/system/extensionfiles", {{"extensions", {Folder}}}),
            TJSON({{"StatusCode", 905},
                   {"StatusText",
                    "Refused request member \"extensions\": it holds a control character"}}));
}

std::string BinaryPlist(const std::string& AKey, plist_t AValue) {
  plist_t Root = plist_new_dict();
  plist_dict_set_item(Root, AKey.c_str(), AValue);
  const std::string Binary = OV::Libplist::ToBinary(Root);
  plist_free(Root);
  return Binary;
}

// Xcode writes the project's info.plist as XML or in the binary form; its value is a string
// element, with XML's escapes and the blanks of the path itself.
TEST(TExtensionNamesTest, TheWorkspacePathIsTheStringValueOfTheProjectsPropertyList) {
  TTempHome Home;
  const std::string XMLHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<plist version=\"1.0\">\n<dict>\n";
  const struct {
    const char* Name;
    std::string Content;
    std::string Workspace;
  } Cases[] = {
      {"the form Xcode writes", cWorkspaceInfo, "/Users/dev/Projects/Widgets/Widgets.xcodeproj"},
      {"escapes",
       XMLHead + "<key>WorkspacePath</key><string>/Users/dev/R&amp;D/A "
                 "&lt;B&gt;.xcworkspace</string>\n</dict>\n</plist>\n",
       "/Users/dev/R&D/A <B>.xcworkspace"},
      {"key and value on one line, blanks in the path",
       XMLHead +
           "<key>WorkspacePath</key><string> /Users/dev/My App.xcodeproj</string></dict></plist>",
       " /Users/dev/My App.xcodeproj"},
      {"binary", BinaryPlist("WorkspacePath", plist_new_string("/Users/dev/Bin/Bin.xcodeproj")),
       "/Users/dev/Bin/Bin.xcodeproj"},
      {"no such key", XMLHead + "<key>Other</key><string>x</string>\n</dict>\n</plist>\n", ""},
      {"the key in another case", BinaryPlist("workspacePath", plist_new_string("/x")), ""},
      {"a value that is no string", BinaryPlist("WorkspacePath", plist_new_uint(5)), ""},
      {"the key's name as a value",
       XMLHead + "<key>Name</key><string>WorkspacePath</string>\n"
                 "<key>Other</key><string>/x</string>\n</dict>\n</plist>\n",
       ""},
      {"no property list", "<key>WorkspacePath</key>\n<string>/Users/dev/x</string>\n", ""},
      {"empty", "", ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string File = Home.Path() + "/info.plist";
    WriteFile(File, Case.Content);
    EXPECT_EQ(Tavro::TExtensionNamesAction::GetProjectFileName(File), Case.Workspace);
  }
  EXPECT_EQ(Tavro::TExtensionNamesAction::GetProjectFileName(Home.Path() + "/missing.plist"), "");
}

} // namespace
