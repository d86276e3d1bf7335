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
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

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

// The archive's entries: name, then the Unix mode and the content of each.
struct TZipEntry {
  std::string Name;
  uint32_t Mode = 0;
  std::string Content;
  uint16_t Method = 0;
};

std::vector<TZipEntry> ReadZip(const std::string& AFileName) {
  std::vector<TZipEntry> Entries;
  int Error = 0;
  zip_t* Zip = zip_open(AFileName.c_str(), ZIP_RDONLY, &Error);
  if (!Zip)
    return Entries;
  for (zip_int64_t I = 0; I < zip_get_num_entries(Zip, 0); ++I) {
    const auto Index = static_cast<zip_uint64_t>(I);
    zip_stat_t Stat;
    zip_stat_index(Zip, Index, 0, &Stat);
    TZipEntry Entry{Stat.name, 0, "", Stat.comp_method};
    zip_uint8_t System = 0;
    zip_uint32_t Attributes = 0;
    zip_file_get_external_attributes(Zip, Index, 0, &System, &Attributes);
    Entry.Mode = Attributes >> 16;
    if (zip_file_t* File = zip_fopen_index(Zip, Index, 0)) {
      Entry.Content.resize(Stat.size);
      zip_fread(File, Entry.Content.data(), Stat.size);
      zip_fclose(File);
    }
    Entries.push_back(Entry);
  }
  zip_discard(Zip);
  return Entries;
}

TEST_F(StandinTest, DittoZipsWithTheParentFolderAsTopEntry) {
  const fs::path Work = fs::temp_directory_path() / ("tavro-ditto-" + std::to_string(getpid()));
  fs::remove_all(Work);
  fs::create_directories(Work / "My App.app/Contents/MacOS");
  const std::string Plist = "<plist>" + std::string(5000, 'x') + "</plist>\n";
  FILE* File = fopen((Work / "My App.app/Contents/Info.plist").c_str(), "w");
  fputs(Plist.c_str(), File);
  fclose(File);
  File = fopen((Work / "My App.app/Contents/MacOS/My App").c_str(), "w");
  fputs("#!/bin/sh\n", File);
  fclose(File);
  fs::permissions(Work / "My App.app/Contents/MacOS/My App", fs::perms(0755));
  fs::create_symlink("Info.plist", Work / "My App.app/Contents/Current");

  const std::string Zip = (Work / "My App.zip").string();
  std::string Output;
  ASSERT_EQ(OV::TRunProcessSync::Run("/usr/bin/ditto",
                                     "-c -k --keepParent " +
                                         OV::QuoteParam((Work / "My App.app").string()) + " " +
                                         OV::QuoteParam(Zip),
                                     Output),
            0)
      << Output;
  const auto Entries = ReadZip(Zip);
  std::vector<std::string> Names;
  for (const auto& Entry : Entries)
    Names.push_back(Entry.Name);
  EXPECT_EQ(Names, (std::vector<std::string>{
                       "My App.app/", "My App.app/Contents/", "My App.app/Contents/Current",
                       "My App.app/Contents/Info.plist", "My App.app/Contents/MacOS/",
                       "My App.app/Contents/MacOS/My App"}));
  ASSERT_EQ(Entries.size(), 6u);
  EXPECT_TRUE(S_ISDIR(Entries[0].Mode));
  EXPECT_TRUE(S_ISLNK(Entries[2].Mode));
  EXPECT_EQ(Entries[2].Content, "Info.plist");
  EXPECT_EQ(Entries[3].Content, Plist);
  EXPECT_EQ(Entries[3].Method, ZIP_CM_DEFLATE);
  EXPECT_TRUE(S_ISREG(Entries[5].Mode));
  EXPECT_EQ(Entries[5].Mode & 0777, 0755u);

  // A single file is its own top entry.
  ASSERT_EQ(OV::TRunProcessSync::Run(
                "/usr/bin/ditto",
                "-c -k --keepParent " +
                    OV::QuoteParam((Work / "My App.app/Contents/Info.plist").string()) + " " +
                    OV::QuoteParam((Work / "One.zip").string()),
                Output),
            0);
  const auto One = ReadZip((Work / "One.zip").string());
  ASSERT_EQ(One.size(), 1u);
  EXPECT_EQ(One[0].Name, "Info.plist");
  fs::remove_all(Work);
}

TEST_F(StandinTest, DittoRefusesOtherFormsAndMissingSources) {
  std::string Output;
  for (const std::string Params : {"-x -k a.zip b", "-c -k a b", "-c -k --keepParent a",
                                   "-c -k --keepParent --rsrc a b", "a b"}) {
    SCOPED_TRACE(Params);
    EXPECT_EQ(OV::TRunProcessSync::Run("/usr/bin/ditto", Params, Output), 1);
    EXPECT_EQ(Output, "ditto is not available on this platform\n");
  }
  EXPECT_EQ(OV::TRunProcessSync::Run("/usr/bin/ditto", "", Output), 1);
  EXPECT_EQ(Output, "usage: ditto -c -k --keepParent <source> <archive>\n");
  const std::string Missing = "/nonexistent/tavro/App.app";
  EXPECT_EQ(OV::TRunProcessSync::Run("/usr/bin/ditto",
                                     "-c -k --keepParent " + Missing + " /tmp/x.zip", Output),
            1);
  EXPECT_EQ(Output, "ditto: " + Missing + ": No such file or directory\n");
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
