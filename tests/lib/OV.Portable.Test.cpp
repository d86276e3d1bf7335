// The portable forms of what the C library or the standard library of one platform alone offers:
// each is checked against that platform's own call, which Linux has.
#include "OV.DateUtils.h"
#include "OV.FileDescriptor.h"
#include "OV.FileTimes.h"
#include "OV.SysUtils.h"
#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace OV;
namespace fs = std::filesystem;

namespace {

std::string ToChars(double AValue) {
  char Buf[64];
  const auto Result = std::to_chars(Buf, Buf + sizeof Buf, AValue);
  return std::string(Buf, Result.ptr);
}

} // namespace

TEST(FloatToShortestTextTest, TheFallbackWritesWhatToCharsWrites) {
  const double Values[] = {0.0,
                           -0.0,
                           1.0,
                           -1.5,
                           0.1,
                           1.0 / 3,
                           2.5e-5,
                           1e-4,
                           0.001,
                           1200000,
                           1e20,
                           123456789,
                           1e21,
                           1.5e300,
                           5e-324,
                           1e100,
                           1e15,
                           1e16,
                           12345e10,
                           9.87e-10,
                           100,
                           1000,
                           1e5,
                           1.2e6,
                           3.14159,
                           -2.75e-7,
                           4503599627370496.5,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (const double Value : Values)
    EXPECT_EQ(FloatToShortestTextFallback(Value), ToChars(Value)) << ToChars(Value);

  std::mt19937_64 Random(29);
  std::uniform_int_distribution<uint64_t> Bits;
  for (int I = 0; I < 2000; ++I) {
    const uint64_t Pattern = Bits(Random);
    double Value;
    std::memcpy(&Value, &Pattern, sizeof Value);
    if (!std::isfinite(Value))
      continue;
    ASSERT_EQ(FloatToShortestTextFallback(Value), ToChars(Value)) << Pattern;
  }
}

TEST(UTCTimeToUnixTest, AgreesWithTimegm) {
  struct TCase {
    int Year, Month, Day, Hour, Minute, Second;
  };
  // Leap days, the ends of centuries, before 1970, and fields outside their ranges (timegm
  // carries them over).
  const TCase Cases[] = {
      {1970, 0, 1, 0, 0, 0},      {2000, 1, 29, 12, 0, 0},  {1900, 1, 28, 23, 59, 59},
      {1969, 11, 31, 23, 59, 59}, {2030, 5, 1, 12, 0, 0},   {2100, 2, 1, 0, 0, 0},
      {1601, 0, 1, 0, 0, 0},      {2024, 13, 1, 0, 0, 0},   {2024, -1, 1, 0, 0, 0},
      {2024, 0, 0, 0, 0, 0},      {2024, 0, 1, 25, 61, 61}, {2038, 0, 19, 3, 14, 8}};
  for (const TCase& Case : Cases) {
    std::tm Parts{};
    Parts.tm_year = Case.Year - 1900;
    Parts.tm_mon = Case.Month;
    Parts.tm_mday = Case.Day;
    Parts.tm_hour = Case.Hour;
    Parts.tm_min = Case.Minute;
    Parts.tm_sec = Case.Second;
    std::tm Copy = Parts;
    EXPECT_EQ(UTCTimeToUnix(Parts), static_cast<int64_t>(timegm(&Copy)))
        << Case.Year << "-" << Case.Month << "-" << Case.Day;
  }
}

TEST(CreateUniqueFileTest, MakesAPrivateCloseOnExecFileOfANewNameAndKeepsTheSuffix) {
  Tavro::Test::TTempHome Home;
  const std::string Base = (fs::path(Home.Path()) / "archive-XXXXXX").string();
  std::set<std::string> Names;
  for (int I = 0; I < 20; ++I) {
    std::string Template = Base + ".zip";
    const TFileDescriptor File = TDescriptorHelper::CreateUniqueFile(Template, 4);
    ASSERT_TRUE(File) << std::strerror(errno);
    EXPECT_EQ(Template.size(), Base.size() + 4);
    EXPECT_EQ(Template.substr(Template.size() - 4), ".zip");
    EXPECT_EQ(Template.find("XXXXXX"), std::string::npos);
    EXPECT_NE(::fcntl(File.Get(), F_GETFD) & FD_CLOEXEC, 0);
    struct stat Info {};
    ASSERT_EQ(::fstat(File.Get(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::is_regular_file(Template));
    Names.insert(Template);
  }
  EXPECT_EQ(Names.size(), 20u);
}

TEST(CreateUniqueFileTest, RefusesATemplateWithoutSixXBeforeTheSuffix) {
  Tavro::Test::TTempHome Home;
  for (std::string Template :
       {std::string("XXXXX"), Home.Path() + "/nameXXXXXX.zip", Home.Path() + "/name-XXXXX"}) {
    errno = 0;
    EXPECT_FALSE(TDescriptorHelper::CreateUniqueFile(Template, 0)) << Template;
    EXPECT_EQ(errno, EINVAL) << Template;
  }
}

TEST(CreateUniqueFileTest, FailsWithTheReasonInAMissingFolder) {
  Tavro::Test::TTempHome Home;
  std::string Template = Home.Path() + "/missing/name-XXXXXX";
  EXPECT_FALSE(TDescriptorHelper::CreateUniqueFile(Template));
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileTimesTest, ReadsTheModificationAndChangeTimesWithNanoseconds) {
  Tavro::Test::TTempHome Home;
  const std::string File = Home.Path() + "/stamped";
  Tavro::Test::WriteFile(File, "x");
  const struct timespec Times[2] = {{1000, 0}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, File.c_str(), Times, 0), 0);
  struct stat Info {};
  ASSERT_EQ(::stat(File.c_str(), &Info), 0);
  const TFileTime Modified = TFileTimes::Modified(Info);
  EXPECT_EQ(Modified.Seconds, 1700000000);
  EXPECT_EQ(Modified.Nanoseconds, 123456789);
  const TFileTime Changed = TFileTimes::Changed(Info);
  // The change time is the system's own (now): st_ctime, in every spelling, gives its seconds.
  EXPECT_EQ(Changed.Seconds, static_cast<int64_t>(Info.st_ctime));
  EXPECT_GE(Changed.Nanoseconds, 0);
  EXPECT_LT(Changed.Nanoseconds, 1000000000);
}
