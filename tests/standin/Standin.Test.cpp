// The tool root of the stand-ins, as scripts/run hands it to the program.
#include "OV.RunProcess.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class StandinTest : public testing::Test {
protected:
  void SetUp() override { setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1); }
  void TearDown() override { unsetenv(OV::cToolRootVariable); }
};

TEST_F(StandinTest, EveryAppleToolIsInstalled) {
  for (const char* Tool : OV::cAppleToolPaths) {
    const std::string Path = std::string(TAVRO_STANDIN_ROOT) + Tool;
    EXPECT_TRUE(fs::is_regular_file(Path)) << Path;
    EXPECT_EQ(::access(Path.c_str(), X_OK), 0) << Path;
  }
}

TEST_F(StandinTest, ToolsWithoutCounterpartSayNotAvailable) {
  for (const char* Tool : OV::cAppleToolPaths) {
    const fs::path Path(Tool);
    if (fs::read_symlink(TAVRO_STANDIN_ROOT + Path.string()).filename() !=
        "tavro_standin_unavailable")
      continue;
    std::string Output;
    EXPECT_EQ(OV::TRunProcessSync::Run(Tool, "--version", Output), 1) << Tool;
    EXPECT_EQ(Output, Path.filename().string() + " is not available on this platform\n");
  }
}

TEST_F(StandinTest, XcrunSubToolsAreNotAvailable) {
  std::string Output;
  EXPECT_EQ(OV::TRunProcessSync::Run("/usr/bin/xcrun", "notarytool --help", Output), 1);
  EXPECT_EQ(Output, "xcrun is not available on this platform\n");
}

TEST_F(StandinTest, PsIsTheSystemOne) {
  EXPECT_EQ(fs::read_symlink(std::string(TAVRO_STANDIN_ROOT) + "/bin/ps"), "/bin/ps");
  std::vector<std::string> Lines;
  bool Ended = false;
  std::mutex Lock;
  std::condition_variable Done;
  OV::TRunProcess Runner;
  Runner.SetOnProcessOutput([&](OV::TBaseRunProcess*, const std::string& ALine) {
    std::lock_guard Guard(Lock);
    Lines.push_back(ALine);
  });
  Runner.SetOnProcessTerminated([&](OV::TBaseRunProcess*, uint32_t) {
    std::lock_guard Guard(Lock);
    Ended = true;
    Done.notify_all();
  });
  Runner.SetCommandLine("/bin/ps -e -o command");
  ASSERT_TRUE(Runner.Run());
  std::unique_lock Guard(Lock);
  ASSERT_TRUE(Done.wait_for(Guard, std::chrono::seconds(60), [&] { return Ended; }));
  EXPECT_EQ(Runner.ExitCode(), 0u);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines[0], "COMMAND");
  // ps lists itself with the arguments it was given.
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "/bin/ps -e -o command"), Lines.end());
}

class SecurityStandinTest : public StandinTest {
protected:
  Tavro::Test::TTempHome Home;
};

TEST_F(SecurityStandinTest, DecodesTheEnvelopeOfAProfile) {
  const std::string Profile = Home.Path() + "/My Profile.mobileprovision";
  const std::string Plist = Tavro::Test::WriteProfile(Profile, Tavro::Test::TProfileFixture{});
  std::string Output;
  EXPECT_EQ(
      OV::TRunProcessSync::Run("/usr/bin/security", "cms -D -i " + OV::QuoteParam(Profile), Output),
      0);
  EXPECT_EQ(Output, Plist);

  // Byte for byte, line breaks included, into a file.
  using namespace std::string_literals;
  const std::string Content = "line one\r\nline two\n\0binary\xff"s;
  ASSERT_EQ(Content.size(), 27u);
  const std::string Signed = Home.Path() + "/content.cms";
  Tavro::Test::WriteFile(Signed, Tavro::Test::SignContent(Content));
  const std::string Decoded = Home.Path() + "/content.out";
  EXPECT_EQ(OV::TRunProcessSync::RunRedir("/usr/bin/security",
                                          "cms -D -i " + OV::QuoteParam(Signed), Decoded),
            0);
  EXPECT_EQ(Tavro::Test::ReadFile(Decoded), Content);
  const std::string Written = Home.Path() + "/written.out";
  EXPECT_EQ(OV::TRunProcessSync::Run(
                "/usr/bin/security",
                "cms -D -i " + OV::QuoteParam(Signed) + " -o " + OV::QuoteParam(Written), Output),
            0);
  EXPECT_EQ(Tavro::Test::ReadFile(Written), Content);
}

TEST_F(SecurityStandinTest, RefusesWhatIsNotAnEnvelope) {
  const std::string NotCMS = Home.Path() + "/plain.mobileprovision";
  Tavro::Test::WriteFile(NotCMS, "<?xml version=\"1.0\"?><plist/>");
  const std::string Missing = Home.Path() + "/missing.mobileprovision";
  struct TCase {
    std::string Params;
    std::string Error;
  };
  const TCase Cases[] = {
      {"cms -D -i " + OV::QuoteParam(NotCMS),
       "security: cms: " + NotCMS + " is not a CMS message\n"},
      {"cms -D -i " + OV::QuoteParam(Missing),
       "security: cms: " + Missing + ": No such file or directory\n"},
      {"find-identity -v -p codesigning", "security is not available on this platform\n"},
      {"cms -S -i " + OV::QuoteParam(NotCMS), "security is not available on this platform\n"},
      {"cms -D -x", "security is not available on this platform\n"},
      {"", "security is not available on this platform\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Params);
    std::string Output;
    EXPECT_EQ(OV::TRunProcessSync::Run("/usr/bin/security", Case.Params, Output), 1);
    EXPECT_EQ(Output, Case.Error);
  }
}

} // namespace
