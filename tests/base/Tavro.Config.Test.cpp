#include "OV.IOUtils.Helpers.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace Tavro;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;
using Tavro::Test::WriteOwnerOnlyFile;

namespace {

std::string OptionsFile() {
  return OV::TPathHelper::GetAppDocumentsFile("options.json");
}

// The application log's lines while the object lives.
class TLogCapture {
public:
  TLogCapture() : FListener(std::make_shared<Tavro::Test::TLogRecorder>()) {
    TLogger::AddListener(FListener);
  }
  ~TLogCapture() { TLogger::RemoveListener(FListener); }
  std::vector<std::pair<std::string, TLogLevel>> Lines() const {
    return FListener->LinesWithLevels();
  }

private:
  std::shared_ptr<Tavro::Test::TLogRecorder> FListener;
};

unsigned ModeOf(const std::string& AFileName) {
  struct stat Info {};
  return stat(AFileName.c_str(), &Info) == 0 ? Info.st_mode & 0777 : 0;
}

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// The first logged line that holds every one of AParts, with its level; empty when there is none.
std::optional<std::pair<std::string, TLogLevel>>
FindLine(const std::vector<std::pair<std::string, TLogLevel>>& ALines,
         const std::vector<std::string>& AParts) {
  for (const auto& Line : ALines)
    if (std::all_of(AParts.begin(), AParts.end(),
                    [&](const std::string& APart) { return Contains(Line.first, APart); }))
      return Line;
  return std::nullopt;
}

// Makes a folder read-only while the object lives. Root writes into read-only folders through
// its capabilities, so for root the ones that override permissions are dropped from this thread's
// effective set (capabilities are per thread) and given back at the end. Works() tells whether
// writing into the folder is refused now.
class TReadOnlyFolder {
public:
  explicit TReadOnlyFolder(const std::string& AFolder) : FFolder(AFolder) {
    fs::permissions(FFolder, fs::perms(0555));
    if (!CanCreateFileIn(FFolder))
      return;
    FHeader = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capget, &FHeader, FSaved) != 0)
      return;
    __user_cap_data_struct Reduced[2] = {FSaved[0], FSaved[1]};
    for (const unsigned Capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      Reduced[Capability / 32].effective &= ~(1u << (Capability % 32));
    FDropped = syscall(SYS_capset, &FHeader, Reduced) == 0;
  }
  ~TReadOnlyFolder() {
    if (FDropped)
      syscall(SYS_capset, &FHeader, FSaved);
    fs::permissions(FFolder, fs::perms(0755));
  }
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

  bool Works() const { return !CanCreateFileIn(FFolder); }

private:
  static bool CanCreateFileIn(const std::string& AFolder) {
    const std::string Probe = AFolder + "/.probe";
    const int Fd = ::open(Probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (Fd < 0)
      return false;
    ::close(Fd);
    ::unlink(Probe.c_str());
    return true;
  }

  std::string FFolder;
  __user_cap_header_struct FHeader{};
  __user_cap_data_struct FSaved[2]{};
  bool FDropped = false;
};

const char* const cNewInstallationFile = "{\r\n"
                                         "  \"accessToken\":\"\",\r\n"
                                         "  \"allowedClients\":[\r\n"
                                         "    \r\n"
                                         "  ],\r\n"
                                         "  \"allowedHosts\":[\r\n"
                                         "    \r\n"
                                         "  ],\r\n"
                                         "  \"apiIssuerID\":\"\",\r\n"
                                         "  \"apiKeyID\":\"\",\r\n"
                                         "  \"apiKeyPath\":\"\",\r\n"
                                         "  \"appleIDDefault\":\"\",\r\n"
                                         "  \"appSpecificPasswordDefault\":\"\",\r\n"
                                         "  \"bindAddress\":\"0.0.0.0\",\r\n"
                                         "  \"installerAppPaths\":[\r\n"
                                         "    \r\n"
                                         "  ],\r\n"
                                         "  \"installerTargetPath\":\"\",\r\n"
                                         "  \"notarizationAppPath\":\"\",\r\n"
                                         "  \"notarizationSleepTime\":30,\r\n"
                                         "  \"notarizationTimeout\":120,\r\n"
                                         "  \"notaryKeychainProfile\":\"\",\r\n"
                                         "  \"obscurePasswordsInMessages\":true,\r\n"
                                         "  \"port\":8088,\r\n"
                                         "  \"providerDefault\":\"\",\r\n"
                                         "  \"providerKeyColumn\":3,\r\n"
                                         "  \"showDeepDiagnostics\":false,\r\n"
                                         "  \"showMessagesWindowOnNew\":true,\r\n"
                                         "  \"webPort\":0\r\n"
                                         "}";

} // namespace

TEST(TTavroConfigTest, NewInstallationWritesTheInitialFile) {
  TTempHome Home;
  const auto Config = TTavroConfig::GetCurrent();
  EXPECT_EQ(ReadFile(OptionsFile()), cNewInstallationFile);
  EXPECT_EQ(Config->Port, 8088);
  struct stat Info {};
  ASSERT_EQ(stat(OptionsFile().c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u) << "the file may hold a password";
}

TEST(TTavroConfigTest, EmptyOrNullFileBehavesLikeAMissingOne) {
  for (const std::string Text : {"", "   \r\n", "null"}) {
    TTempHome Home;
    WriteFile(OptionsFile(), Text);
    TTavroConfig::GetCurrent();
    EXPECT_EQ(ReadFile(OptionsFile()), cNewInstallationFile) << "for '" << Text << "'";
  }
}

struct TSleepCase {
  std::string Member;
  int Expected;
};

class TNotarizationSleepTimeTest : public testing::TestWithParam<TSleepCase> {};

TEST_P(TNotarizationSleepTimeTest, IsNeverBelowTen) {
  TTempHome Home;
  WriteFile(OptionsFile(), "{\"providerKeyColumn\":2" + GetParam().Member + "}");
  EXPECT_EQ(TTavroConfig::GetCurrent()->NotarizationSleepTime, GetParam().Expected);
  TTavroConfig::ResetCurrent();
  EXPECT_EQ(TTavroConfig::GetCurrent()->NotarizationSleepTime, GetParam().Expected)
      << "the corrected value is saved";
}

INSTANTIATE_TEST_SUITE_P(Values, TNotarizationSleepTimeTest,
                         testing::Values(TSleepCase{",\"notarizationSleepTime\":5", 10},
                                         TSleepCase{",\"notarizationSleepTime\":0", 30},
                                         TSleepCase{"", 30},
                                         TSleepCase{",\"notarizationSleepTime\":-3", 10},
                                         TSleepCase{",\"notarizationSleepTime\":45", 45}));

TEST(TTavroConfigTest, ProviderKeyColumnDefaultsOnlyWhenTheFileNeverMentionedIt) {
  struct TCase {
    std::string Text;
    int Expected;
  };
  for (const auto& Case : {TCase{"{\"port\":9000}", 3}, TCase{"{\"ProviderKEYColumn\":0}", 0},
                           TCase{"{\"providerKeyColumn\":5}", 5},
                           TCase{"{\"providerDefault\":\"providerkeycolumn\"}", 0}}) {
    TTempHome Home;
    WriteFile(OptionsFile(), Case.Text);
    EXPECT_EQ(TTavroConfig::GetCurrent()->ProviderKeyColumn, Case.Expected) << Case.Text;
  }
}

TEST(TTavroConfigTest, OlderFileGainsProviderKeyColumnAndKeepsItsValues) {
  TTempHome Home;
  WriteFile(OptionsFile(), "{\"PORT\":9123,\"appleIDDefault\":\"me@example.com\"}");
  const auto Config = TTavroConfig::GetCurrent();
  EXPECT_EQ(Config->Port, 9123);
  EXPECT_EQ(Config->AppleIDDefault, "me@example.com");
  EXPECT_FALSE(Config->ShowMessagesWindowOnNew) << "members missing from a file are zero";
  EXPECT_TRUE(Config->ObscurePasswordsInMessages) << "but passwords stay masked";
  const std::string Saved = ReadFile(OptionsFile());
  EXPECT_NE(Saved.find("\"port\":9123"), std::string::npos);
  EXPECT_NE(Saved.find("\"providerKeyColumn\":3"), std::string::npos);
}

TEST(TTavroConfigTest, PasswordsStayMaskedUnlessTheFileSaysFalse) {
  struct TCase {
    std::string Text;
    bool Expected;
  };
  for (const auto& Case :
       {TCase{"{\"port\":9000}", true}, TCase{"{\"obscurePasswordsInMessages\":false}", false},
        TCase{"{\"OBSCUREPASSWORDSINMESSAGES\":true}", true}}) {
    TTempHome Home;
    WriteFile(OptionsFile(), Case.Text);
    EXPECT_EQ(TTavroConfig::GetCurrent()->ObscurePasswordsInMessages, Case.Expected) << Case.Text;
    EXPECT_TRUE(Contains(ReadFile(OptionsFile()), std::string("\"obscurePasswordsInMessages\":") +
                                                      (Case.Expected ? "true" : "false")))
        << "saved as read: " << Case.Text;
  }
}

TEST(TTavroConfigTest, CorruptFileIsKeptAsideAndInitialValuesUsed) {
  TTempHome Home;
  TLogCapture Log;
  const std::string File = OptionsFile();
  WriteFile(File + ".corrupt", "an earlier one");
  WriteOwnerOnlyFile(File, "{\"port\": 90");
  const auto Config = TTavroConfig::GetCurrent();
  EXPECT_EQ(Config->Port, 8088);
  EXPECT_EQ(ReadFile(File + ".corrupt.1"), "{\"port\": 90");
  EXPECT_EQ(ReadFile(File + ".corrupt"), "an earlier one");
  EXPECT_EQ(ReadFile(File), cNewInstallationFile);
  ASSERT_EQ(Log.Lines().size(), 1u);
  EXPECT_EQ(Log.Lines()[0].second, TLogLevel::Error);
  EXPECT_NE(Log.Lines()[0].first.find(File + " is not a JSON object"), std::string::npos);
  EXPECT_NE(Log.Lines()[0].first.find("kept as " + File + ".corrupt.1"), std::string::npos);
  EXPECT_NE(Log.Lines()[0].first.find("parse error"), std::string::npos)
      << "names the parser's message: " << Log.Lines()[0].first;
}

TEST(TTavroConfigTest, JsonValueOtherThanAnObjectIsKeptAside) {
  TTempHome Home;
  WriteFile(OptionsFile(), "[8088]");
  EXPECT_EQ(TTavroConfig::GetCurrent()->Port, 8088);
  EXPECT_EQ(ReadFile(OptionsFile() + ".corrupt"), "[8088]");
}

TEST(TTavroConfigTest, WrongTypedValueKeepsTheZeroValueAndIsLoggedOnce) {
  TTempHome Home;
  TLogCapture Log;
  WriteOwnerOnlyFile(OptionsFile(),
                     "{\"port\":\"9000\",\"providerKeyColumn\":3,\"appleIDDefault\":\"a\"}");
  const auto Config = TTavroConfig::GetCurrent();
  TTavroConfig::GetCurrent();
  EXPECT_EQ(Config->Port, 0);
  EXPECT_EQ(Config->AppleIDDefault, "a");
  ASSERT_EQ(Log.Lines().size(), 2u);
  EXPECT_NE(Log.Lines()[0].first.find("\"port\" has the wrong type"), std::string::npos);
  EXPECT_NE(Log.Lines()[1].first.find("kept as " + OptionsFile() + ".corrupt"), std::string::npos)
      << Log.Lines()[1].first;
}

TEST(TTavroConfigTest, NumberOutOfRangeIsAWrongTypedValueAndTheFileIsCopiedFirst) {
  struct TCase {
    std::string Text;
    std::string WrongKey;
    int NotarizationSleepTime;
  };
  // The first file is rewritten at once (its sleep time falls back to 30), the second is not.
  const std::vector<TCase> cCases = {
      {"{\"notarizationSleepTime\":1e999,\"port\":9000,\"providerKeyColumn\":2}",
       "notarizationSleepTime", 30},
      {"{\r\n  \"port\":9000,\r\n  \"installerAppPaths\":[\"/a\", -1e999],\r\n"
       "  \"providerKeyColumn\":2,\"notarizationSleepTime\":20\r\n}",
       "installerAppPaths", 20},
  };
  for (const TCase& Case : cCases) {
    SCOPED_TRACE(Case.Text);
    TTempHome Home;
    TLogCapture Log;
    const std::string File = OptionsFile();
    WriteOwnerOnlyFile(File, Case.Text);
    std::shared_ptr<const TTavroConfig> Config;
    ASSERT_NO_THROW(Config = TTavroConfig::GetCurrent());
    EXPECT_EQ(Config->Port, 9000);
    EXPECT_EQ(Config->ProviderKeyColumn, 2);
    EXPECT_TRUE(Config->InstallerAppPaths.empty());
    EXPECT_EQ(Config->NotarizationSleepTime, Case.NotarizationSleepTime);
    EXPECT_EQ(ReadFile(File + ".corrupt"), Case.Text);
    EXPECT_EQ(ModeOf(File + ".corrupt"), 0600u) << "the file may hold a password";
    EXPECT_TRUE(Contains(ReadFile(File), "\"port\":9000"));
    const auto WrongType =
        FindLine(Log.Lines(), {File, "\"" + Case.WrongKey + "\" has the wrong type"});
    ASSERT_TRUE(WrongType);
    EXPECT_EQ(WrongType->second, TLogLevel::Error);
    EXPECT_TRUE(FindLine(Log.Lines(), {File + " ", "kept as " + File + ".corrupt"}));
  }
}

TEST(TTavroConfigTest, DeeplyNestedValueNeitherStopsTheServiceNorLosesTheText) {
  TTempHome Home;
  const std::string File = OptionsFile();
  constexpr int cDepth = 100000;
  const std::string Text = "{\"port\":9000,\"installerAppPaths\":" + std::string(cDepth, '[') +
                           std::string(cDepth, ']') + "}";
  WriteOwnerOnlyFile(File, Text);
  std::shared_ptr<const TTavroConfig> Config;
  ASSERT_NO_THROW(Config = TTavroConfig::GetCurrent());
  EXPECT_TRUE(Config->InstallerAppPaths.empty());
  // Whether such nesting reads as a value of the wrong type or as no JSON at all, the text is
  // kept aside.
  EXPECT_EQ(ReadFile(File + ".corrupt"), Text);
}

TEST(TTavroConfigTest, ReadOnlySettingsFolderIsLoggedAndTheSettingsStayInMemory) {
  TTempHome Home;
  TLogCapture Log;
  const std::string File = OptionsFile();
  // Both the provider key column and the sleep time call for a save.
  const std::string Text = "{\"port\":9000,\"appleIDDefault\":\"me@example.com\"}";
  WriteOwnerOnlyFile(File, Text);
  std::shared_ptr<const TTavroConfig> Config;
  {
    TReadOnlyFolder ReadOnly(fs::path(File).parent_path().string());
    if (!ReadOnly.Works())
      GTEST_SKIP() << "writing into a read-only folder cannot be refused here";
    ASSERT_NO_THROW(Config = TTavroConfig::GetCurrent());
    ASSERT_NO_THROW(TTavroConfig::GetCurrent());
  }
  EXPECT_EQ(Config->Port, 9000);
  EXPECT_EQ(Config->AppleIDDefault, "me@example.com");
  EXPECT_EQ(Config->ProviderKeyColumn, 3);
  EXPECT_EQ(Config->NotarizationSleepTime, 30);
  EXPECT_EQ(ReadFile(File), Text);
  ASSERT_EQ(Log.Lines().size(), 1u) << "reported once, not on every call";
  EXPECT_EQ(Log.Lines()[0].second, TLogLevel::Error);
  EXPECT_TRUE(Contains(Log.Lines()[0].first, File)) << Log.Lines()[0].first;
  EXPECT_TRUE(Contains(Log.Lines()[0].first, std::strerror(EACCES))) << Log.Lines()[0].first;
}

TEST(TTavroConfigTest, SettingsFileOthersCanReadIsMadeOwnerOnlyOnLoad) {
  struct TCase {
    std::string Text;
    // Where the text is found afterwards, next to options.json.
    std::string Suffix;
  };
  // Neither file is written by the service: the first asks for no change, the second is moved.
  const std::vector<TCase> cCases = {
      {"{\"port\":9000,\"providerKeyColumn\":3,\"notarizationSleepTime\":30}", ""},
      {"{\"appSpecificPasswordDefault\":\"secret\",\"port\": 90", ".corrupt"},
  };
  for (const TCase& Case : cCases) {
    SCOPED_TRACE(Case.Text);
    TTempHome Home;
    TLogCapture Log;
    const std::string File = OptionsFile();
    WriteFile(File, Case.Text);
    fs::permissions(File, fs::perms(0644));
    TTavroConfig::GetCurrent();
    EXPECT_EQ(ReadFile(File + Case.Suffix), Case.Text);
    EXPECT_EQ(ModeOf(File + Case.Suffix), 0600u);
    const auto Tightened = FindLine(Log.Lines(), {File, "now owner-only"});
    ASSERT_TRUE(Tightened);
    EXPECT_EQ(Tightened->second, TLogLevel::Normal);
  }
}

TEST(TTavroConfigTest, SaveRaisesOnChangedAndWritesNonAsciiEscaped) {
  TTempHome Home;
  TTavroConfig Config = *TTavroConfig::GetCurrent();
  int Changed = 0;
  Config.OnChanged = [&](OV::TJsonConfig*) { ++Changed; };
  Config.AppleIDDefault = "j\xc3\xb6rg@example.com";
  Config.Save();
  EXPECT_EQ(Changed, 1);
  EXPECT_NE(ReadFile(OptionsFile()).find("\"appleIDDefault\":\"j\\u00F6rg@example.com\""),
            std::string::npos);
}

TEST(TTavroConfigTest, AppVersionNamesTheProductAndBundleVersion) {
  EXPECT_THAT(TTavroConfig::GetAppVersion(),
              testing::MatchesRegex("Tavro [0-9]+\\.[0-9]+\\.[0-9]+( \\(Beta .+\\))?"));
}

TEST(TDebugConfigTest, DryRunNamesMatchIgnoringCase) {
  TTempHome Home;
  EXPECT_FALSE(TDebugConfig::IsDryRun("UploadApp")) << "no debug.json";
  WriteFile(TDebugConfig::GetFileName(), "{\"DryRun\":[\"other\",\"uploadapp\"]}");
  EXPECT_TRUE(TDebugConfig::IsDryRun("UploadApp"));
  EXPECT_EQ(TDebugConfig::GetDryRunMethods(), std::vector<std::string>({"other", "uploadapp"}));
  for (const std::string Text : {"not json", "{\"DryRun\":\"UploadApp\"}", "{}"}) {
    WriteFile(TDebugConfig::GetFileName(), Text);
    EXPECT_FALSE(TDebugConfig::IsDryRun("UploadApp")) << Text;
  }
}

TEST(TTavroConfigTest, UpdateSavesAndSwapsWhileEarlierSnapshotsStayAsTheyWere) {
  TTempHome Home;
  const auto Before = TTavroConfig::GetCurrent();
  const auto After = TTavroConfig::Update(
      [](TTavroConfig& AConfig) { AConfig.AppleIDDefault = "new@example.com"; });
  EXPECT_EQ(Before->AppleIDDefault, "");
  EXPECT_EQ(After->AppleIDDefault, "new@example.com");
  EXPECT_EQ(TTavroConfig::GetCurrent(), After);
  EXPECT_TRUE(Contains(ReadFile(OptionsFile()), "\"appleIDDefault\":\"new@example.com\""));
}

// The file is the program's own once loaded: reading the settings neither reads nor writes it.
TEST(TTavroConfigTest, TheFileIsReadOnceNotOnEveryAccess) {
  TTempHome Home;
  WriteOwnerOnlyFile(OptionsFile(), "{\"port\":9000}");
  EXPECT_EQ(TTavroConfig::GetCurrent()->Port, 9000);
  const std::string Migrated = ReadFile(OptionsFile());
  WriteOwnerOnlyFile(OptionsFile(), "{\"port\":9100}");
  EXPECT_EQ(TTavroConfig::GetCurrent()->Port, 9000);
  EXPECT_EQ(ReadFile(OptionsFile()), "{\"port\":9100}");
  EXPECT_NE(Migrated, "{\"port\":9000}") << "the migrations were saved on load";
}

TEST(TTavroConfigTest, AFailedSaveCanBeToldToTheCallerAndThenChangesNothing) {
  TTempHome Home;
  TTavroConfig::GetCurrent();
  const std::string Before = ReadFile(OptionsFile());
  TReadOnlyFolder ReadOnly(fs::path(OptionsFile()).parent_path().string());
  if (!ReadOnly.Works())
    GTEST_SKIP() << "writing into a read-only folder cannot be refused here";
  std::string Error;
  TTavroConfig::Update([](TTavroConfig& AConfig) { AConfig.Port = 9200; }, &Error);
  EXPECT_FALSE(Error.empty());
  EXPECT_EQ(TTavroConfig::GetCurrent()->Port, 8088);
  EXPECT_EQ(ReadFile(OptionsFile()), Before);
}

// Readers on other threads see one whole snapshot or the next, never a value half written.
TEST(TTavroConfigTest, ReadersDuringUpdatesSeeWholeSnapshots) {
  TTempHome Home;
  TTavroConfig::Update([](TTavroConfig& AConfig) {
    AConfig.AppleIDDefault = "a0";
    AConfig.AppSpecificPasswordDefault = "p0";
  });
  std::atomic<bool> Stop = false;
  std::atomic<int> Torn = 0;
  std::vector<std::thread> Readers;
  for (int R = 0; R < 3; ++R)
    Readers.emplace_back([&] {
      while (!Stop) {
        const auto Config = TTavroConfig::GetCurrent();
        if (Config->AppleIDDefault.substr(1) != Config->AppSpecificPasswordDefault.substr(1))
          ++Torn;
      }
    });
  for (int I = 1; I <= 50; ++I)
    TTavroConfig::Update([I](TTavroConfig& AConfig) {
      AConfig.AppleIDDefault = "a" + std::to_string(I);
      AConfig.AppSpecificPasswordDefault = "p" + std::to_string(I);
    });
  Stop = true;
  for (auto& Reader : Readers)
    Reader.join();
  EXPECT_EQ(Torn, 0);
  EXPECT_EQ(TTavroConfig::GetCurrent()->AppleIDDefault, "a50");
}

// options.json that is there but cannot be read gives settings that open nothing (no listener,
// this machine alone, a token nobody knows) rather than the initial ones, which serve everyone;
// nothing is ever saved over the file, neither the values of older versions nor a change.
TEST(TTavroConfigTest, AnUnreadableFileGivesClosedSettingsAndIsNeverWrittenOver) {
  TTempHome Home;
  TLogCapture Log;
  const std::string File = OptionsFile();
  fs::create_directories(fs::path(File).parent_path());
  fs::create_directory(File);
  const auto Config = TTavroConfig::GetCurrent();
  EXPECT_EQ(Config->Port, 0);
  EXPECT_EQ(Config->BindAddress, "127.0.0.1");
  EXPECT_EQ(Config->AllowedClients, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(Config->AccessToken.size(), 64u);
  TTavroConfig::ResetCurrent();
  EXPECT_NE(TTavroConfig::GetCurrent()->AccessToken, Config->AccessToken)
      << "the token is drawn anew, never a built-in one";
  const std::string Line = "Settings file " + File +
                           " cannot be read: it is a folder, not a regular file; it is left as it "
                           "is and its settings are not used. Fix: Replace it with a regular file "
                           "that holds the settings, or remove it to start from the defaults.";
  EXPECT_EQ(TTavroConfig::GetLoadFailure(), Line);
  std::string SaveError;
  const auto Unchanged = TTavroConfig::Update([](TTavroConfig& A) { A.Port = 9000; }, &SaveError);
  EXPECT_EQ(SaveError, "The settings are not changed: " + Line);
  EXPECT_EQ(Unchanged->Port, 0);
  TTavroConfig::Update([](TTavroConfig& A) { A.Port = 9000; });
  EXPECT_EQ(TTavroConfig::GetCurrent()->Port, 0);
  EXPECT_TRUE(fs::is_directory(File));
  EXPECT_TRUE(fs::is_empty(File));
  std::vector<std::pair<std::string, TLogLevel>> Expected{
      {Line, TLogLevel::Error},
      {Line, TLogLevel::Error},
      {"The settings are not changed: " + Line, TLogLevel::Error}};
  EXPECT_EQ(Log.Lines(), Expected);
  // Once the file can be read again, a new load uses it.
  fs::remove(File);
  WriteOwnerOnlyFile(File, "{\"port\":9001}");
  TTavroConfig::ResetCurrent();
  EXPECT_EQ(TTavroConfig::GetCurrent()->Port, 9001);
  EXPECT_EQ(TTavroConfig::GetLoadFailure(), "");
}

TEST(TDebugConfigTest, AnUnreadableFileIsToldApartFromOneThatSimulatesNothing) {
  TTempHome Home;
  TLogCapture Log;
  const std::string File = TDebugConfig::GetFileName();
  fs::create_directories(fs::path(File).parent_path());
  fs::create_symlink("/dev/zero", File);
  std::string Unreadable;
  EXPECT_FALSE(TDebugConfig::IsDryRun("UploadApp", Unreadable));
  EXPECT_EQ(Unreadable, "Settings file " + File +
                            " cannot be read: it is a character device, not a regular file; it is "
                            "left as it is and its settings are not used. Fix: Replace it with a "
                            "regular file that holds the settings, or remove it to start from the "
                            "defaults.");
  EXPECT_EQ(TDebugConfig::CheckReadable(), Unreadable);
  EXPECT_TRUE(TDebugConfig::GetDryRunMethods().empty());
  fs::remove(File);
  EXPECT_EQ(TDebugConfig::CheckReadable(), "");
  WriteOwnerOnlyFile(File, "{\"DryRun\":[\"uploadapp\"]}");
  EXPECT_TRUE(TDebugConfig::IsDryRun("UploadApp", Unreadable));
  EXPECT_EQ(Unreadable, "");
}
