#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"
#include "Tavro.Test.Home.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace OV;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;

TEST(TPathHelperTest, DocumentsFolderIsPublicFolderJoinedWithAppName) {
  TTempHome Home;
  const std::string Expected = Home.Path() + "/Public/" + TPathHelper::GetAppName();
  EXPECT_EQ(TPathHelper::GetAppDocumentsFile("options.json"), Expected + "/options.json");
  EXPECT_TRUE(fs::is_directory(Expected));
  EXPECT_EQ(TPathHelper::GetAppDocumentsFile("x.log", "Logs"), Expected + "/Logs/x.log");
  EXPECT_TRUE(fs::is_directory(Expected + "/Logs"));
}

TEST(TPathHelperTest, SupportFolderFollowsXdgDataHome) {
  TTempHome Home;
  const std::string Expected = Home.Path() + "/.local/share/" + TPathHelper::GetAppName() + "/Sub";
  EXPECT_EQ(TPathHelper::GetAppSupportPath("Sub"), Expected);
  EXPECT_TRUE(fs::is_directory(Expected));
}

TEST(TPathHelperTest, AppNameIsTheExecutableWithoutExtension) {
  EXPECT_EQ(TPathHelper::GetAppName(), "tavro_lib_tests");
}

TEST(TPathHelperTest, CombineNeverDoublesSeparators) {
  EXPECT_EQ(TPathHelper::Combine("/a/", "/b"), "/a/b");
  EXPECT_EQ(TPathHelper::Combine("/a", "b"), "/a/b");
  EXPECT_EQ(TPathHelper::Combine("/a/", "b"), "/a/b");
  EXPECT_EQ(TPathHelper::Combine("/a", ""), "/a");
}

TEST(TPathHelperTest, PathExists) {
  TTempHome Home;
  EXPECT_FALSE(TPathHelper::PathExists(""));
  EXPECT_TRUE(TPathHelper::PathExists(Home.Path()));
  EXPECT_FALSE(TPathHelper::PathExists(Home.Path() + "/missing"));
}

TEST(TDirectoryHelperTest, ExistsOnlyForFolders) {
  TTempHome Home;
  WriteFile(Home.Path() + "/file.txt", "x");
  EXPECT_FALSE(TDirectoryHelper::Exists(""));
  EXPECT_FALSE(TDirectoryHelper::Exists(Home.Path() + "/missing"));
  EXPECT_FALSE(TDirectoryHelper::Exists(Home.Path() + "/file.txt"));
  EXPECT_TRUE(TDirectoryHelper::Exists(Home.Path()));
}

TEST(TFileHelperTest, AtomicWriteReplacesContentOwnerOnly) {
  TTempHome Home;
  const std::string File = Home.Path() + "/settings.json";
  WriteFile(File, "old");
  TFileHelper::WriteAllTextAtomic(File, "new content", 0600);
  EXPECT_EQ(ReadFile(File), "new content");
  struct stat Info {};
  ASSERT_EQ(stat(File.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Home.Path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST(TFileHelperTest, FailedWriteRaisesAndLeavesNothing) {
  TTempHome Home;
  EXPECT_THROW(TFileHelper::WriteAllTextAtomic(Home.Path() + "/missing/f.json", "x"), EInOutError);
  EXPECT_FALSE(fs::exists(Home.Path() + "/missing"));
}

TEST(TFileHelperTest, ReadersNeverSeeATornFile) {
  TTempHome Home;
  const std::string File = Home.Path() + "/options.json";
  const std::string A(200000, 'a'), B(300000, 'b');
  TFileHelper::WriteAllTextAtomic(File, A);
  std::atomic<bool> Done{false};
  std::thread Writer([&] {
    for (int I = 0; I < 100; ++I)
      TFileHelper::WriteAllTextAtomic(File, I % 2 ? A : B);
    Done = true;
  });
  int Torn = 0;
  while (!Done) {
    const std::string Seen = ReadFile(File);
    if (Seen != A && Seen != B)
      ++Torn;
  }
  Writer.join();
  EXPECT_EQ(Torn, 0);
}

TEST(TFileHelperTest, UnusedNameCountsUpPastTakenNames) {
  TTempHome Home;
  const std::string File = Home.Path() + "/options.json";
  EXPECT_EQ(TFileHelper::UnusedName(File, ".corrupt"), File + ".corrupt");
  WriteFile(File + ".corrupt", "");
  WriteFile(File + ".corrupt.1", "");
  EXPECT_EQ(TFileHelper::UnusedName(File, ".corrupt"), File + ".corrupt.2");
}

TEST(TFileHelperTest, AppendTextMakesTheFileAndAddsAtItsEnd) {
  TTempHome Home;
  const std::string File = Home.Path() + "/log.txt";
  EXPECT_TRUE(TFileHelper::AppendText(File, "one\n"));
  EXPECT_TRUE(TFileHelper::AppendText(File, ""));
  EXPECT_TRUE(TFileHelper::AppendText(File, "two\n"));
  EXPECT_EQ(ReadFile(File), "one\ntwo\n");
  EXPECT_FALSE(TFileHelper::AppendText(Home.Path() + "/missing/log.txt", "x"));
  EXPECT_FALSE(fs::exists(Home.Path() + "/missing"));
}
