#include "OV.OSDevice.h"
#include "Tavro.SystemHelper.h"
#include "Tavro.Test.Home.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace Tavro;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;

namespace {

class TSystemHelperTest : public testing::Test {
protected:
  TTempHome Home;
  std::vector<std::vector<std::string>> Revealed;
  std::string Scratch = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";

  void SetUp() override {
    OV::TOSDevice::SetRevealHandler(
        [this](const std::vector<std::string>& AFiles) { Revealed.push_back(AFiles); });
  }
  void TearDown() override { OV::TOSDevice::SetRevealHandler(nullptr); }

  static TAppReference App(const std::string& AFileName) {
    return TAppReference::Create("dev", "MyMac", AFileName);
  }
  void Age(const std::string& APath, int AMinutes) {
    fs::last_write_time(APath, fs::file_time_type::clock::now() - std::chrono::minutes(AMinutes));
  }
};

} // namespace

TEST_F(TSystemHelperTest, AppPathJoinsScratchFolderUserProfileAndFile) {
  EXPECT_EQ(TSystemHelper::GetAppPath("dev", "MyMac", "My App.app"), Scratch + "/My App.app");
  EXPECT_EQ(TSystemHelper::GetAppPath("dev", "MyMac", "\"My App.app\""), Scratch + "/My App.app");
  EXPECT_EQ(TSystemHelper::GetAppPath("dev", "MyMac", "\"a\"\"b.app\""), Scratch + "/a\"b.app");
  EXPECT_EQ(TSystemHelper::GetAppPath(OV::TJSON::parse(
                R"({"user":"dev","profile":"MyMac","filename":"Game.ipa","buildkind":2})")),
            Scratch + "/Game.ipa");
  const TTargetInfo Info = TSystemHelper::GetTargetInfo(OV::TJSON::parse(R"({"user":"dev"})"));
  EXPECT_EQ(Info.BuildKind, 0);
  EXPECT_EQ(Info.FileName, "");
}

TEST_F(TSystemHelperTest, ShowAppRevealsExistingArchivesAndBundles) {
  WriteFile(Scratch + "/Game.IPA", "zip");
  fs::create_directories(Scratch + "/Game.app");
  fs::create_directories(Scratch + "/Other.APP");
  std::string Message;
  EXPECT_TRUE(TSystemHelper::ShowApp(App("Game.IPA"), Message));
  EXPECT_EQ(Message, "");
  EXPECT_TRUE(TSystemHelper::ShowApp(App("Game.app"), Message));
  EXPECT_FALSE(TSystemHelper::ShowApp(App("Other.APP"), Message));
  EXPECT_EQ(Message, Scratch + "/Other.APP does not exist");
  EXPECT_FALSE(TSystemHelper::ShowApp(App("Missing.ipa"), Message));
  EXPECT_EQ(Message, Scratch + "/Missing.ipa does not exist");
  EXPECT_EQ(Revealed, std::vector<std::vector<std::string>>(
                          {{Scratch + "/Game.IPA"}, {Scratch + "/Game.app"}}));
}

struct TRefusedCase {
  std::string User, Profile, FileName;
};

class TRefusedReferenceTest : public TSystemHelperTest,
                              public testing::WithParamInterface<TRefusedCase> {};

TEST_P(TRefusedReferenceTest, NothingOutsideTheScratchFolderIsTouched) {
  // An app bundle right next to the scratch folders, where a traversal would land.
  fs::create_directories(Home.Path() + "/PAServer/Secret.app");
  fs::create_directories(Home.Path() + "/Secret.app");
  const auto& Case = GetParam();
  std::string Message;
  const TAppReference Reference = TAppReference::Create(Case.User, Case.Profile, Case.FileName);
  EXPECT_FALSE(TSystemHelper::ShowApp(Reference, Message));
  EXPECT_NE(Message.find("Refused app reference (user \"" + Case.User + "\", profile \"" +
                         Case.Profile + "\", filename \"" + Case.FileName + "\")"),
            std::string::npos)
      << Message;
  EXPECT_FALSE(TSystemHelper::DeleteFile(Reference, 0, Message));
  EXPECT_TRUE(Revealed.empty());
  EXPECT_TRUE(fs::exists(Home.Path() + "/PAServer/Secret.app"));
  EXPECT_TRUE(fs::exists(Home.Path() + "/Secret.app"));
}

INSTANTIATE_TEST_SUITE_P(Traversals, TRefusedReferenceTest,
                         testing::Values(TRefusedCase{"dev", "MyMac", "../../../Secret.app"},
                                         TRefusedCase{"dev", "MyMac", "\"../../Secret.app\""},
                                         TRefusedCase{"dev", "MyMac", "sub/../../../../Secret.app"},
                                         TRefusedCase{"dev", "MyMac", "/tmp/Secret.app"},
                                         TRefusedCase{"dev", "MyMac", ".."},
                                         TRefusedCase{"..", "x", "Secret.app"},
                                         TRefusedCase{"a/b", "c", "x.app"},
                                         TRefusedCase{"dev", "../..", "Secret.app"},
                                         TRefusedCase{"dev", ".", "x.app"}));

// A reference that names no item is refused for the member that is missing or empty, never
// taken for the scratch folder itself.
TEST_F(TSystemHelperTest, ReferenceWithoutFileNameIsRefused) {
  fs::create_directories(Scratch);
  std::string Message;
  for (const char* Empty : {"", "\"\"", ".", "./", "/"}) {
    EXPECT_FALSE(TSystemHelper::ShowApp(App(Empty), Message)) << Empty;
    EXPECT_NE(Message.find("filename"), std::string::npos) << Message;
    EXPECT_FALSE(TSystemHelper::DeleteFile(App(Empty), 0, Message));
  }
  EXPECT_FALSE(TSystemHelper::ShowApp(App(""), Message));
  EXPECT_EQ(Message, "Refused request member \"filename\": it is empty");
  const OV::TJSON Empty = OV::TJSON::object();
  EXPECT_FALSE(TSystemHelper::ShowApp(TAppReference::FromRequest(&Empty), Message));
  EXPECT_EQ(Message, "Refused request member \"user\": it is missing");
  EXPECT_TRUE(fs::is_directory(Scratch));
  EXPECT_TRUE(Revealed.empty());
}

// The reference names the item it was given, plainly: quotes, "." and doubled or trailing "/"
// are dropped; the scratch folder and the full path follow from it.
TEST_F(TSystemHelperTest, AppReferenceNamesOneItemOfTheScratchFolder) {
  const TAppReference Quoted = App("\"My App.app\"");
  ASSERT_TRUE(Quoted) << Quoted.Refusal();
  EXPECT_EQ(Quoted.Item(), "My App.app");
  EXPECT_EQ(Quoted.Path(), Scratch + "/My App.app");
  EXPECT_EQ(Quoted.ScratchFolder(), Scratch);
  EXPECT_EQ(App("./sub//Game.app/").Item(), "sub/Game.app");
  EXPECT_EQ(App("Project.ipa").WithExtension(".app").Path(), Scratch + "/Project.app");
  EXPECT_EQ(App("Project").WithExtension(".app").Item(), "Project.app");
  EXPECT_EQ(App(std::string(TAppReference::cMaxNameLength, 'a')).Refusal(), "");
  EXPECT_NE(App(std::string(TAppReference::cMaxNameLength + 1, 'a')).Refusal(), "");
  EXPECT_EQ(App(std::string(TAppReference::cMaxFileNameLength + 1, 'a')).Refusal(),
            "Refused request member \"filename\": it is longer than 1024 bytes");
}

TEST_F(TSystemHelperTest, DeleteFileKeepsItemsOlderThanTheAge) {
  fs::create_directories(Scratch + "/Game.app/Contents");
  Age(Scratch + "/Game.app", 11);
  std::string Message;
  EXPECT_FALSE(TSystemHelper::DeleteFile(App("Game.app"), 10, Message));
  EXPECT_EQ(Message, "Game.app is more than 10 minutes old");
  EXPECT_TRUE(fs::exists(Scratch + "/Game.app"));
  EXPECT_TRUE(TSystemHelper::DeleteFile(App("Game.app"), 0, Message));
  EXPECT_FALSE(fs::exists(Scratch + "/Game.app"));
}

TEST_F(TSystemHelperTest, DeleteFileRemovesRecentFilesAndReportsMissingOnes) {
  WriteFile(Scratch + "/Game.ipa", "zip");
  Age(Scratch + "/Game.ipa", 3);
  std::string Message;
  EXPECT_TRUE(TSystemHelper::DeleteFile(App("Game.ipa"), 10, Message));
  EXPECT_FALSE(fs::exists(Scratch + "/Game.ipa"));
  EXPECT_FALSE(TSystemHelper::DeleteFile(App("Game.ipa"), 10, Message));
  EXPECT_EQ(Message, Scratch + "/Game.ipa does not exist");
}
