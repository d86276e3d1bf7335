#include "OV.FileDescriptor.h"
#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace OV;
using Tavro::Test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Same folder or file as APath names, by device and inode.
bool IsSameAs(const TFileDescriptor& AFd, const std::string& APath) {
  struct stat Opened, Named;
  return fstat(AFd.Get(), &Opened) == 0 && lstat(APath.c_str(), &Named) == 0 &&
         Opened.st_dev == Named.st_dev && Opened.st_ino == Named.st_ino;
}

} // namespace

TEST(TDescriptorHelperTest, OpensOnlyThroughRealFoldersAndNeverAbove) {
  Tavro::Test::TTempHome Home;
  const std::string Base = fs::canonical(Home.Path()).string();
  WriteFile(Base + "/real/a/b/note", "note");
  WriteFile(Base + "/real/file", "file");
  fs::create_directory_symlink(Base + "/real", Base + "/linked");
  fs::create_directory_symlink(Base + "/real/a/b", Base + "/real/a/inner");
  fs::create_symlink(Base + "/real/file", Base + "/real/filelink");
  const TFileDescriptor Real = TDescriptorHelper::OpenFolder(Base + "/real");
  ASSERT_TRUE(Real) << std::strerror(errno);
  const int RealFd = Real.Get();

  struct TCase {
    const char* What;
    std::function<TFileDescriptor()> Open;
    int Error;               // 0: opened
    std::string Opened = ""; // what is opened
  };
  const std::vector<TCase> Cases = {
      {"real folders", [&] { return TDescriptorHelper::OpenFolder(Base + "/real/a/b/"); }, 0,
       Base + "/real/a/b"},
      {"link as first component", [&] { return TDescriptorHelper::OpenFolder(Base + "/linked/a"); },
       ELOOP},
      {"link as last component",
       [&] { return TDescriptorHelper::OpenFolder(Base + "/real/a/inner"); }, ELOOP},
      {"a file", [&] { return TDescriptorHelper::OpenFolder(Base + "/real/file"); }, ENOTDIR},
      {"dot-dot", [&] { return TDescriptorHelper::OpenFolder(Base + "/real/../real"); }, EINVAL},
      {"relative", [&] { return TDescriptorHelper::OpenFolder("real/a"); }, EINVAL},
      {"below a descriptor", [&] { return TDescriptorHelper::OpenFolderAt(RealFd, "a/b"); }, 0,
       Base + "/real/a/b"},
      {"link below a descriptor",
       [&] { return TDescriptorHelper::OpenFolderAt(RealFd, "a/inner"); }, ELOOP},
      {"above a descriptor", [&] { return TDescriptorHelper::OpenFolderAt(RealFd, "a/../.."); },
       EINVAL},
      {"file", [&] { return TDescriptorHelper::OpenFileAt(RealFd, "file"); }, 0,
       Base + "/real/file"},
      {"link to a file", [&] { return TDescriptorHelper::OpenFileAt(RealFd, "filelink"); }, ELOOP},
      {"folder as file", [&] { return TDescriptorHelper::OpenFileAt(RealFd, "a"); }, EISDIR},
      {"path as file name", [&] { return TDescriptorHelper::OpenFileAt(RealFd, "a/b/note"); },
       EINVAL},
  };
  for (const auto& Case : Cases) {
    errno = 0;
    const TFileDescriptor Fd = Case.Open();
    const int Error = errno;
    if (Case.Error == 0) {
      EXPECT_TRUE(Fd) << Case.What << ": " << std::strerror(Error);
      EXPECT_TRUE(IsSameAs(Fd, Case.Opened)) << Case.What;
    } else {
      EXPECT_FALSE(Fd) << Case.What;
      EXPECT_EQ(Error, Case.Error) << Case.What << ": " << std::strerror(Error);
    }
  }
}

TEST(TDescriptorHelperTest, OpenFolderStaysTheFolderAfterItsNameIsSwappedForALink) {
  Tavro::Test::TTempHome Home;
  const std::string Base = fs::canonical(Home.Path()).string();
  WriteFile(Base + "/checked/inside", "inside");
  WriteFile(Base + "/outside/secret", "secret");
  const TFileDescriptor Checked = TDescriptorHelper::OpenFolder(Base + "/checked");
  ASSERT_TRUE(Checked);
  fs::rename(Base + "/checked", Base + "/moved");
  fs::create_directory_symlink(Base + "/outside", Base + "/checked");

  EXPECT_EQ(TDescriptorHelper::ListFolder(Checked.Get()), std::vector<std::string>{"inside"});
  EXPECT_EQ(TDescriptorHelper::ListFolder(Checked.Get()), std::vector<std::string>{"inside"})
      << "each listing starts from the top";
  const TFileDescriptor File = TDescriptorHelper::OpenFileAt(Checked.Get(), "inside");
  std::string Content;
  ASSERT_TRUE(File);
  ASSERT_TRUE(TDescriptorHelper::ReadAll(File.Get(), Content));
  EXPECT_EQ(Content, "inside");
  EXPECT_FALSE(TDescriptorHelper::OpenFileAt(Checked.Get(), "secret"));
}

TEST(TDescriptorHelperTest, SetCloseOnExecMarksOnlyThatDescriptorAndKeepsItsOtherFlags) {
  // Opened without the flag, as a library's socket or pipe is; a duplicate shares the open file
  // but has descriptor flags of its own.
  int Ends[2];
  ASSERT_EQ(::pipe(Ends), 0);
  const TFileDescriptor Read(Ends[0]);
  const TFileDescriptor Write(Ends[1]);
  const TFileDescriptor Copy(::dup(Read.Get()));
  ASSERT_TRUE(Copy);
  ASSERT_EQ(::fcntl(Read.Get(), F_GETFD) & FD_CLOEXEC, 0);
  const int StatusFlags = ::fcntl(Read.Get(), F_GETFL);

  EXPECT_TRUE(TDescriptorHelper::SetCloseOnExec(Read.Get()));
  EXPECT_NE(::fcntl(Read.Get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(Copy.Get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(Read.Get(), F_GETFL), StatusFlags);
  EXPECT_TRUE(TDescriptorHelper::SetCloseOnExec(Read.Get())) << "once more changes nothing";

  errno = 0;
  EXPECT_FALSE(TDescriptorHelper::SetCloseOnExec(-1));
  EXPECT_EQ(errno, EBADF);
}
