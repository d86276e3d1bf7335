#include "OV.ConfinedFolder.h"
#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

using OV::TConfinedFolder;
using Tavro::Test::ReadFile;
using Tavro::Test::WriteFile;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Every path below AFolder (links not followed), relative, sorted.
Strings Layout(const std::string& AFolder) {
  Strings Paths;
  for (const auto& Entry : fs::recursive_directory_iterator(AFolder))
    Paths.push_back(Entry.path().lexically_relative(AFolder).string());
  std::sort(Paths.begin(), Paths.end());
  return Paths;
}

// A confined folder "work" beside an "outside" folder holding a file that must survive.
class TConfinedFolderTest : public testing::Test {
protected:
  void SetUp() override {
    WriteFile(Outside + "/keep.txt", "keep");
    fs::create_directories(Work);
    Folder = TConfinedFolder::Open(Work);
    ASSERT_TRUE(Folder);
  }

  Tavro::Test::TTempHome Home;
  std::string Base = fs::canonical(Home.Path()).string();
  std::string Work = Base + "/work";
  std::string Outside = Base + "/outside";
  TConfinedFolder Folder;
};

} // namespace

TEST_F(TConfinedFolderTest, OpeningRefusesEveryLinkOnTheWay) {
  fs::create_directory_symlink(Work, Base + "/linked");
  EXPECT_FALSE(TConfinedFolder::Open(Base + "/linked"));
  EXPECT_EQ(errno, ELOOP);
  fs::create_directories(Work + "/a/b");
  fs::create_directory_symlink(Outside, Work + "/a/out");
  EXPECT_EQ(Folder.Folder("a/b").Path(), Work + "/a/b");
  EXPECT_FALSE(Folder.Folder("a/out"));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(Folder.Folder("a/../.."));
  EXPECT_EQ(Folder.KindOf("a/out"), TConfinedFolder::TKind::Link);
  EXPECT_EQ(Folder.KindOf("a/out/keep.txt"), TConfinedFolder::TKind::Link);
  EXPECT_EQ(Folder.KindOf("a/b"), TConfinedFolder::TKind::Folder);
  EXPECT_EQ(Folder.KindOf("a/none"), TConfinedFolder::TKind::Missing);
}

// A removal walks by descriptor: links below are removed as links, and what they lead to stays.
TEST_F(TConfinedFolderTest, RemovalNeverFollowsALink) {
  WriteFile(Work + "/tree/a/file", "x");
  fs::create_directory_symlink(Outside, Work + "/tree/a/folderlink");
  fs::create_symlink(Outside + "/keep.txt", Work + "/tree/filelink");
  fs::create_directory_symlink(Outside, Work + "/toplink");
  std::string Error;
  EXPECT_TRUE(Folder.Remove("tree", Error)) << Error;
  EXPECT_TRUE(Folder.Remove("toplink", Error)) << Error;
  EXPECT_TRUE(Folder.Remove("missing", Error)) << Error;
  EXPECT_TRUE(fs::is_empty(Work));
  EXPECT_EQ(Layout(Outside), Strings{"keep.txt"});
  EXPECT_EQ(ReadFile(Outside + "/keep.txt"), "keep");
}

TEST_F(TConfinedFolderTest, CopyKeepsLinksAsLinksAndModes) {
  WriteFile(Work + "/App.app/bin", "#!/bin/sh\n");
  fs::permissions(Work + "/App.app/bin", fs::perms(0755));
  WriteFile(Work + "/App.app/Sub/data", "data");
  fs::create_symlink("Sub/data", Work + "/App.app/alias");
  fs::create_directory_symlink(Outside, Work + "/App.app/out");
  ASSERT_TRUE(fs::create_directory(Work + "/copy"));
  const TConfinedFolder Target = Folder.Folder("copy");
  std::string Error;
  ASSERT_TRUE(Target.CopyIn(Folder, "App.app", Error)) << Error;
  EXPECT_EQ(Layout(Work + "/copy/App.app"), (Strings{"Sub", "Sub/data", "alias", "bin", "out"}));
  EXPECT_EQ(fs::status(Work + "/copy/App.app/bin").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::read_symlink(Work + "/copy/App.app/alias"), "Sub/data");
  EXPECT_EQ(fs::read_symlink(Work + "/copy/App.app/out"), Outside);
  EXPECT_EQ(ReadFile(Work + "/copy/App.app/Sub/data"), "data");
  // Copying over what is there is refused rather than merged.
  EXPECT_FALSE(Target.CopyIn(Folder, "App.app", Error));
  EXPECT_EQ(Layout(Outside), Strings{"keep.txt"});
}

TEST_F(TConfinedFolderTest, WritesReplaceALinkInsteadOfFollowingIt) {
  fs::create_symlink(Outside + "/keep.txt", Work + "/Info.plist");
  std::string Error;
  ASSERT_TRUE(Folder.WriteFile("Info.plist", "new", Error)) << Error;
  EXPECT_FALSE(fs::is_symlink(Work + "/Info.plist"));
  EXPECT_EQ(ReadFile(Work + "/Info.plist"), "new");
  EXPECT_EQ(ReadFile(Outside + "/keep.txt"), "keep");
  std::string Content;
  fs::create_symlink(Outside + "/keep.txt", Work + "/linked.txt");
  EXPECT_FALSE(Folder.ReadFile("linked.txt", Content));
  EXPECT_TRUE(Folder.ReadFile("Info.plist", Content));
  EXPECT_EQ(Content, "new");
}

// The path a tool gets must still name what the descriptor reaches, at the moment of the check.
TEST_F(TConfinedFolderTest, ToolPathsAreRefusedOnceANameLeadsElsewhere) {
  fs::create_directories(Work + "/App.app/PlugIns/Share.appex");
  fs::create_directories(Outside + "/App.app/PlugIns/Share.appex");
  const TConfinedFolder Bundle = Folder.Folder("App.app");
  std::string Refusal;
  EXPECT_EQ(Bundle.ToolPath("PlugIns/Share.appex", Refusal), Work + "/App.app/PlugIns/Share.appex");
  EXPECT_EQ(Folder.ToolPath("", Refusal), Work);

  struct TCase {
    std::string Name;
    std::function<void()> Swap;
  };
  const TCase Cases[] = {
      {"the confined folder swapped for a link",
       [&] {
         fs::rename(Work, Base + "/moved");
         fs::create_directory_symlink(Outside, Work);
       }},
      {"the confined folder swapped for another folder",
       [&] {
         fs::rename(Work, Base + "/moved");
         fs::create_directories(Work + "/App.app/PlugIns/Share.appex");
       }},
      {"an extension swapped for a link",
       [&] {
         fs::rename(Work + "/App.app/PlugIns/Share.appex", Work + "/moved");
         fs::create_directory_symlink(Outside + "/App.app/PlugIns/Share.appex",
                                      Work + "/App.app/PlugIns/Share.appex");
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fs::remove_all(Base + "/moved");
    fs::remove_all(Work);
    fs::create_directories(Work + "/App.app/PlugIns/Share.appex");
    const TConfinedFolder Opened = TConfinedFolder::Open(Work);
    const TConfinedFolder App = Opened.Folder("App.app");
    ASSERT_TRUE(App);
    Case.Swap();
    Refusal.clear();
    EXPECT_EQ(App.ToolPath("PlugIns/Share.appex", Refusal), "");
    EXPECT_EQ(Refusal.rfind("Refused " + Work + "/App.app/PlugIns/Share.appex: ", 0), 0u)
        << Refusal;
  }
}
