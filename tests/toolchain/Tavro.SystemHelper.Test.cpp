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
  EXPECT_TRUE(TSystemHelper::ShowApp("dev", "MyMac", "Game.IPA", Message));
  EXPECT_EQ(Message, "");
  EXPECT_TRUE(TSystemHelper::ShowApp("dev", "MyMac", "Game.app", Message));
  EXPECT_FALSE(TSystemHelper::ShowApp("dev", "MyMac", "Other.APP", Message));
  EXPECT_EQ(Message, Scratch + "/Other.APP does not exist");
  EXPECT_FALSE(TSystemHelper::ShowApp("dev", "MyMac", "Missing.ipa", Message));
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
  EXPECT_FALSE(TSystemHelper::ShowApp(Case.User, Case.Profile, Case.FileName, Message));
  EXPECT_NE(Message.find("Refused app reference (user \"" + Case.User + "\", profile \"" +
                         Case.Profile + "\", filename \"" + Case.FileName + "\")"),
            std::string::npos)
      << Message;
  EXPECT_FALSE(TSystemHelper::DeleteFile(Case.User, Case.Profile, Case.FileName, 0, Message));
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

TEST_F(TSystemHelperTest, ReferenceWithoutFileNameIsReportedMissing) {
  fs::create_directories(Scratch);
  std::string Message;
  EXPECT_FALSE(TSystemHelper::ShowApp("dev", "MyMac", "", Message));
  EXPECT_EQ(Message, Scratch + " does not exist");
  EXPECT_FALSE(TSystemHelper::ShowApp(OV::TJSON::object(), Message));
  EXPECT_EQ(Message, Home.Path() + "/PAServer/scratch-dir/- does not exist");
  EXPECT_FALSE(TSystemHelper::DeleteFile("dev", "MyMac", "", 0, Message));
  EXPECT_TRUE(fs::is_directory(Scratch));
  EXPECT_TRUE(Revealed.empty());
}

TEST_F(TSystemHelperTest, DeleteFileKeepsItemsOlderThanTheAge) {
  fs::create_directories(Scratch + "/Game.app/Contents");
  Age(Scratch + "/Game.app", 11);
  std::string Message;
  EXPECT_FALSE(TSystemHelper::DeleteFile("dev", "MyMac", "Game.app", 10, Message));
  EXPECT_EQ(Message, "Game.app is more than 10 minutes old");
  EXPECT_TRUE(fs::exists(Scratch + "/Game.app"));
  EXPECT_TRUE(TSystemHelper::DeleteFile("dev", "MyMac", "Game.app", 0, Message));
  EXPECT_FALSE(fs::exists(Scratch + "/Game.app"));
}

TEST_F(TSystemHelperTest, DeleteFileRemovesRecentFilesAndReportsMissingOnes) {
  WriteFile(Scratch + "/Game.ipa", "zip");
  Age(Scratch + "/Game.ipa", 3);
  std::string Message;
  EXPECT_TRUE(TSystemHelper::DeleteFile("dev", "MyMac", "Game.ipa", 10, Message));
  EXPECT_FALSE(fs::exists(Scratch + "/Game.ipa"));
  EXPECT_FALSE(TSystemHelper::DeleteFile("dev", "MyMac", "Game.ipa", 10, Message));
  EXPECT_EQ(Message, Scratch + "/Game.ipa does not exist");
}
