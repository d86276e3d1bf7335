#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"
#include "Tavro.Test.Home.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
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

TEST(TPathHelperTest, AppNameIsOneConstantWhateverTheExecutableIsCalled) {
  EXPECT_EQ(TPathHelper::GetAppName(), "tavro");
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

TEST(TFileHelperTest, FailuresSayWhatFailedOnWhichFile) {
  TTempHome Home;
  const std::string Missing = Home.Path() + "/missing/f.json";
  try {
    TFileHelper::WriteAllTextAtomic(Missing, "x");
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& E) {
    EXPECT_EQ(std::string(E.what()),
              "Cannot create a temporary file for " + Missing + ": No such file or directory");
  }
  // A folder where the file should be cannot be replaced by the file.
  const std::string Folder = Home.Path() + "/taken";
  fs::create_directory(Folder);
  TAtomicFileWriter Writer;
  const bool Written = Writer.Open(Folder) && Writer.Write("x") && Writer.Commit();
  EXPECT_FALSE(Written);
  EXPECT_EQ(Writer.ErrorText().rfind("Cannot ", 0), 0u) << Writer.ErrorText();
  EXPECT_NE(Writer.ErrorText().find(Folder), std::string::npos) << Writer.ErrorText();
  EXPECT_TRUE(fs::is_directory(Folder));
  EXPECT_EQ(std::distance(fs::directory_iterator(Home.Path()), fs::directory_iterator()), 1);
}

// Until the commit the old file stays, and a writer dropped before it leaves no trace; the
// temporary file is not handed to the children the process starts meanwhile.
TEST(TFileHelperTest, TheFileChangesOnlyAtTheCommit) {
  TTempHome Home;
  const std::string File = Home.Path() + "/paservers.json";
  WriteFile(File, "old");
  {
    TAtomicFileWriter Writer;
    ASSERT_TRUE(Writer.Open(File, 0600));
    ASSERT_TRUE(Writer.Write("new "));
    ASSERT_TRUE(Writer.Write("text"));
    EXPECT_EQ(ReadFile(File), "old");
    if (fs::is_directory("/proc/self/fd")) {
      int Temporary = 0;
      for (const auto& Entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code Ec;
        const std::string Target = fs::read_symlink(Entry.path(), Ec).string();
        if (Ec || Target.rfind(Home.Path() + "/", 0) != 0)
          continue;
        ++Temporary;
        const int Fd = std::stoi(Entry.path().filename().string());
        EXPECT_NE(fcntl(Fd, F_GETFD) & FD_CLOEXEC, 0) << Target;
      }
      EXPECT_EQ(Temporary, 1);
    }
    EXPECT_TRUE(Writer.Commit());
  }
  EXPECT_EQ(ReadFile(File), "new text");
  {
    TAtomicFileWriter Writer;
    ASSERT_TRUE(Writer.Open(File));
    ASSERT_TRUE(Writer.Write("dropped"));
  }
  EXPECT_EQ(ReadFile(File), "new text");
  EXPECT_EQ(std::distance(fs::directory_iterator(Home.Path()), fs::directory_iterator()), 1);
}

TEST(TFileHelperTest, TheModeAskedForHoldsWhateverTheUmask) {
  TTempHome Home;
  const mode_t Saved = umask(077);
  TFileHelper::WriteAllTextAtomic(Home.Path() + "/shared.desktop", "x", 0644);
  umask(Saved);
  struct stat Info {};
  ASSERT_EQ(stat((Home.Path() + "/shared.desktop").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0644u);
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

// The one reader of settings files: whatever stands where the file should be, it answers at once,
// reads no more than its bound, and tells a missing file from one that is there and unreadable.
TEST(TFileHelperTest, ReadSmallFileReadsRegularFilesWithinTheBoundOnly) {
  TTempHome Home;
  const std::string Folder = Home.Path() + "/files";
  fs::create_directories(Folder);
  struct TCase {
    std::string Name;
    std::function<void(const std::string&)> Make;
    TBoundedRead::TOutcome Outcome;
    std::string Reason;
    bool NotARegularFile;
    std::string Content;
  };
  using O = TBoundedRead::TOutcome;
  const TCase Cases[] = {
      {"missing", [](const std::string&) {}, O::Missing, "", false, ""},
      {"regular", [](const std::string& P) { WriteFile(P, "{}"); }, O::Read, "", false, "{}"},
      {"empty", [](const std::string& P) { WriteFile(P, ""); }, O::Read, "", false, ""},
      {"at the bound", [](const std::string& P) { WriteFile(P, std::string(16, 'x')); }, O::Read,
       "", false, std::string(16, 'x')},
      {"link to a regular file",
       [&](const std::string& P) {
         WriteFile(Folder + "/target", "linked");
         fs::create_symlink(Folder + "/target", P);
       },
       O::Read, "", false, "linked"},
      {"over the bound", [](const std::string& P) { WriteFile(P, std::string(17, 'x')); },
       O::Unreadable, "it is larger than 16 bytes (17 bytes)", true, ""},
      {"FIFO", [](const std::string& P) { ASSERT_EQ(mkfifo(P.c_str(), 0600), 0); }, O::Unreadable,
       "it is a FIFO, not a regular file", true, ""},
      {"link to /dev/zero", [](const std::string& P) { fs::create_symlink("/dev/zero", P); },
       O::Unreadable, "it is a character device, not a regular file", true, ""},
      {"folder", [](const std::string& P) { fs::create_directory(P); }, O::Unreadable,
       "it is a folder, not a regular file", true, ""},
      {"link to nothing", [&](const std::string& P) { fs::create_symlink(Folder + "/none", P); },
       O::Unreadable, "it is a symbolic link to a file that does not exist", true, ""},
      {"below a file", [&](const std::string&) { WriteFile(Folder + "/plain", "x"); },
       O::Unreadable, "Not a directory", true, ""},
  };
  int Number = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Path = Case.Name == "below a file"
                                 ? Folder + "/plain/settings.json"
                                 : Folder + "/case" + std::to_string(++Number) + ".json";
    Case.Make(Path);
    std::string Content = "left over";
    const TBoundedRead Read = TFileHelper::ReadSmallFile(Path, Content, 16);
    EXPECT_EQ(Read.Outcome, Case.Outcome);
    EXPECT_EQ(Read.Reason, Case.Reason);
    EXPECT_EQ(Read.NotARegularFile, Case.NotARegularFile);
    EXPECT_EQ(Content, Case.Content);
  }
}

// The default bound is 1 MiB: a FIFO holding far more, with a writer that never stops, is not read.
TEST(TFileHelperTest, ReadSmallFileNeverWaitsForAWriter) {
  TTempHome Home;
  const std::string Path = Home.Path() + "/fifo";
  ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
  // A writer that keeps the FIFO open: a blocking read would wait for it for ever.
  const int Writer = ::open(Path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(Writer, 0);
  ASSERT_EQ(::write(Writer, "{}", 2), 2);
  std::string Content;
  EXPECT_TRUE(TFileHelper::ReadSmallFile(Path, Content).IsUnreadable());
  EXPECT_TRUE(Content.empty());
  ::close(Writer);
  EXPECT_EQ(TFileHelper::cMaxSmallFileSize, 1024u * 1024u);
}

// Every whole-file read of the program (property lists of app bundles, identities, decoded
// profiles) opens as the settings reader does: a FIFO or a device in a file's place is refused at
// once instead of blocking the caller or being read without end.
TEST(TFileHelperTest, ReadAllTextRefusesWhatIsNoRegularFile) {
  TTempHome Home;
  const std::string Fifo = Home.Path() + "/fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const std::string Zero = Home.Path() + "/zero";
  fs::create_symlink("/dev/zero", Zero);
  const std::string Large = Home.Path() + "/large";
  WriteFile(Large, std::string(2 * TFileHelper::cMaxSmallFileSize, 'x'));
  std::string Content = "kept";
  EXPECT_FALSE(TFileHelper::ReadAllText(Fifo, Content));
  EXPECT_FALSE(TFileHelper::ReadAllText(Zero, Content));
  EXPECT_FALSE(TFileHelper::ReadAllText(Home.Path(), Content));
  EXPECT_EQ(Content, "kept");
  ASSERT_TRUE(TFileHelper::ReadAllText(Large, Content)) << "no bound of its own";
  EXPECT_EQ(Content.size(), 2 * TFileHelper::cMaxSmallFileSize);
}

namespace {

unsigned ModeOf(const std::string& APath) {
  struct stat Info {};
  EXPECT_EQ(::lstat(APath.c_str(), &Info), 0) << APath;
  return Info.st_mode & 07777;
}

} // namespace

// ~/Public is shared by the Mac's File Sharing: what the program makes there is the owner's alone,
// whatever the umask.
TEST(TPathHelperTest, AFreshDocumentsFolderAndWhatIsWrittenInItAreOwnerOnly) {
  TTempHome Home;
  const mode_t Previous = ::umask(0);
  const std::string Root = Home.Path() + "/Public/" + TPathHelper::GetAppName();
  fs::remove_all(Root);
  const std::string Logs = TPathHelper::GetAppDocumentsPath("Logs/2027");
  TFileHelper::WriteAllTextAtomic(Root + "/options.json", "{}");
  EXPECT_TRUE(TFileHelper::AppendText(Logs + "/exceptions.log", "line\n"));
  TAtomicFileWriter Writer;
  ASSERT_TRUE(Writer.Open(TPathHelper::GetAppDocumentsFile("profile.plist", "Temp")));
  ASSERT_TRUE(Writer.Write("x") && Writer.Commit());
  // Outside the folder the usual modes hold.
  TFileHelper::WriteAllTextAtomic(Home.Path() + "/export.txt", "x");
  EXPECT_TRUE(TFileHelper::AppendText(Home.Path() + "/appended.txt", "x"));
  ::umask(Previous);

  for (const std::string& Folder : {Root, Root + "/Logs", Logs, Root + "/Temp"})
    EXPECT_EQ(ModeOf(Folder), 0700u) << Folder;
  for (const std::string& File :
       {Root + "/options.json", Logs + "/exceptions.log", Root + "/Temp/profile.plist"})
    EXPECT_EQ(ModeOf(File), 0600u) << File;
  EXPECT_EQ(ModeOf(Home.Path() + "/export.txt"), 0644u);
  EXPECT_EQ(ModeOf(Home.Path() + "/appended.txt"), 0666u);
  // The user's Public folder itself is the system's, not the program's.
  EXPECT_EQ(ModeOf(Home.Path() + "/Public") & 0700u, 0700u);
}

TEST(TPathHelperTest, NewFileModeIsOwnerOnlyExactlyBelowTheDocumentsFolder) {
  TTempHome Home;
  const std::string Root = Home.Path() + "/Public/" + TPathHelper::GetAppName();
  EXPECT_EQ(TPathHelper::NewFileMode(Root + "/a.json"), 0600u);
  EXPECT_EQ(TPathHelper::NewFileMode(Root + "/Temp/../b.json"), 0600u);
  EXPECT_EQ(TPathHelper::NewFileMode(Root + "/../elsewhere.json"), 0644u);
  EXPECT_EQ(TPathHelper::NewFileMode(Root + "-other/c.json"), 0644u);
  EXPECT_EQ(TPathHelper::NewFileMode(Home.Path() + "/d.json", 0640), 0640u);
}

// A folder made by an earlier version (0755, files 0644) is narrowed whole, once; a link in it is
// neither followed nor changed.
TEST(TPathHelperTest, AnExistingWiderDocumentsFolderIsNarrowedWholeOnce) {
  TTempHome Home;
  const std::string Root = Home.Path() + "/Public/" + TPathHelper::GetAppName();
  fs::create_directories(Root + "/Logs");
  WriteFile(Root + "/options.json", "{}");
  WriteFile(Root + "/Logs/old.log", "x");
  WriteFile(Home.Path() + "/outside.txt", "x");
  ::chmod(Root.c_str(), 0755);
  ::chmod((Root + "/Logs").c_str(), 0775);
  ::chmod((Root + "/options.json").c_str(), 0644);
  ::chmod((Root + "/Logs/old.log").c_str(), 0664);
  ::chmod((Home.Path() + "/outside.txt").c_str(), 0644);
  fs::create_symlink(Home.Path() + "/outside.txt", Root + "/link.txt");

  std::string Error;
  EXPECT_EQ(TPathHelper::NarrowAppDocuments(Error), 4u);
  EXPECT_EQ(Error, "");
  EXPECT_EQ(ModeOf(Root), 0700u);
  EXPECT_EQ(ModeOf(Root + "/Logs"), 0700u);
  EXPECT_EQ(ModeOf(Root + "/options.json"), 0600u);
  EXPECT_EQ(ModeOf(Root + "/Logs/old.log"), 0600u);
  EXPECT_EQ(ModeOf(Home.Path() + "/outside.txt"), 0644u);
  EXPECT_EQ(TPathHelper::NarrowAppDocuments(Error), 0u);
  fs::remove_all(Root);
  EXPECT_EQ(TPathHelper::NarrowAppDocuments(Error), 0u);
  EXPECT_FALSE(fs::exists(Root));
}
