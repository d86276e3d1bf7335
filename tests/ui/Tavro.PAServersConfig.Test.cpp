#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"
#include "Tavro.Logger.h"
#include "Tavro.PAServersConfig.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Tavro;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteOwnerOnlyFile;

namespace {

std::string ServersFile() {
  return OV::TPathHelper::GetAppDocumentsFile("paservers.json");
}

// A home of the test's own, with the list forgotten on entry and exit.
class PAServersConfigTest : public ::testing::Test {
protected:
  PAServersConfigTest() {
    TPAServersConfig::ResetCurrent();
    TLogger::AddListener(FLog);
  }
  ~PAServersConfigTest() override {
    TLogger::RemoveListener(FLog);
    TPAServersConfig::ResetCurrent();
  }

  TTempHome FHome;
  std::shared_ptr<Tavro::Test::TLogRecorder> FLog = std::make_shared<Tavro::Test::TLogRecorder>();
};

} // namespace

TEST_F(PAServersConfigTest, AnAbsentOrEmptyFileGivesNoServersAndWritesNothing) {
  for (const std::optional<std::string>& Text :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("  \r\n"), std::optional<std::string>("null")}) {
    SCOPED_TRACE(Text ? "\"" + *Text + "\"" : "no file");
    std::filesystem::remove(ServersFile());
    if (Text)
      WriteOwnerOnlyFile(ServersFile(), *Text);
    TPAServersConfig::ResetCurrent();
    const auto Config = TPAServersConfig::GetCurrent();
    EXPECT_TRUE(Config->Servers.empty());
    EXPECT_EQ(std::filesystem::exists(ServersFile()), Text.has_value());
    EXPECT_EQ(TPAServersConfig::GetCurrent(), Config) << "one object for the whole run";
  }
  EXPECT_TRUE(FLog->Lines().empty());
}

TEST_F(PAServersConfigTest, SavedServersComeBackInOrderAndRaiseOnChanged) {
  const auto Config = TPAServersConfig::GetCurrent();
  int Changes = 0;
  Config->OnChanged = [&](OV::TJsonConfig*) { ++Changes; };
  EXPECT_EQ(TPAServersHelper::Add(Config->Servers, "/Applications/PAServer.app", 64211), 0);
  EXPECT_EQ(TPAServersHelper::Add(Config->Servers, "/Applications/PAServer 23.0.app", 64211), 1)
      << "two servers may share a port";
  EXPECT_EQ(Changes, 0);
  Config->Save();
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(ReadFile(ServersFile()),
            "{\r\n  \"servers\":[\r\n    {\r\n      \"appPath\":\"/Applications/PAServer.app\",\r\n"
            "      \"port\":64211\r\n    },\r\n    {\r\n      \"appPath\":\"/Applications/PAServer "
            "23.0.app\",\r\n      \"port\":64211\r\n    }\r\n  ]\r\n}");

  TPAServersConfig::ResetCurrent();
  const auto Loaded = TPAServersConfig::GetCurrent();
  ASSERT_EQ(TPAServersHelper::Count(Loaded->Servers), 2);
  EXPECT_EQ(Loaded->Servers[1].AppPath, "/Applications/PAServer 23.0.app");
  EXPECT_EQ(Loaded->Servers[1].Port, 64211);
}

TEST_F(PAServersConfigTest, MembersAreReadIgnoringCase) {
  WriteOwnerOnlyFile(ServersFile(), R"({"Servers":[{"APPPATH":"/a/One.app","Port":1},
                                       {"appPath":"/b/Two.app","port":2}]})");
  const auto Config = TPAServersConfig::GetCurrent();
  ASSERT_EQ(Config->Servers.size(), 2u);
  EXPECT_EQ(Config->Servers[0].AppPath, "/a/One.app");
  EXPECT_EQ(Config->Servers[0].Port, 1);
  EXPECT_EQ(Config->Servers[1].GetDisplayValue(), "Two : 2");
}

TEST_F(PAServersConfigTest, AFileThatIsNoJSONObjectIsKeptAsideAndTheListStartsEmpty) {
  const std::string File = ServersFile();
  WriteOwnerOnlyFile(File + ".corrupt", "an earlier one");
  WriteOwnerOnlyFile(File, "[\"/Applications/PAServer.app\"]");
  const auto Config = TPAServersConfig::GetCurrent();
  EXPECT_TRUE(Config->Servers.empty());
  EXPECT_FALSE(std::filesystem::exists(File)) << "nothing is written on load";
  EXPECT_EQ(ReadFile(File + ".corrupt.1"), "[\"/Applications/PAServer.app\"]");
  EXPECT_EQ(ReadFile(File + ".corrupt"), "an earlier one");
  const auto Lines = FLog->LinesWithLevels();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].second, TLogLevel::Error);
  EXPECT_NE(Lines[0].first.find(File + " is not a JSON object"), std::string::npos)
      << Lines[0].first;
  EXPECT_NE(Lines[0].first.find("kept as " + File + ".corrupt.1"), std::string::npos);
}

TEST_F(PAServersConfigTest, AListWithAnEntryOfTheWrongTypeIsIgnoredAndTheFileCopied) {
  const std::string Text = R"({"servers":[{"appPath":"/a/One.app","port":1},{"port":"70x"}]})";
  WriteOwnerOnlyFile(ServersFile(), Text);
  const auto Config = TPAServersConfig::GetCurrent();
  EXPECT_TRUE(Config->Servers.empty());
  EXPECT_EQ(ReadFile(ServersFile() + ".corrupt"), Text);
  EXPECT_TRUE(FLog->Contains("Settings file " + ServersFile() +
                             ": the value of \"servers\" has the wrong type and is ignored"));
}

TEST_F(PAServersConfigTest, AListWithAnUnusablePathIsIgnoredAndTheFileCopied) {
  const std::string TooLong = "/" + std::string(TPAServersConfig::cMaxAppPathLength, 'a') + ".app";
  for (const std::string& Path :
       {std::string(R"(/a/One.app\n)"), std::string(R"(/a/\u001bOne.app)"),
        std::string(R"(/a/\u007fOne.app)"), TooLong}) {
    SCOPED_TRACE(Path.substr(0, 20));
    std::filesystem::remove(ServersFile() + ".corrupt");
    FLog->Clear();
    TPAServersConfig::ResetCurrent();
    const std::string Text =
        R"({"servers":[{"appPath":"/b/Two.app","port":2},{"appPath":")" + Path + R"(","port":1}]})";
    WriteOwnerOnlyFile(ServersFile(), Text);
    EXPECT_TRUE(TPAServersConfig::GetCurrent()->Servers.empty());
    EXPECT_EQ(ReadFile(ServersFile() + ".corrupt"), Text);
    EXPECT_TRUE(FLog->Contains("Settings file " + ServersFile() +
                               ": the value of \"servers\" has the wrong type and is ignored"));
  }
}

TEST_F(PAServersConfigTest, APathOfTheLongestLengthIsKept) {
  const std::string Longest =
      "/" + std::string(TPAServersConfig::cMaxAppPathLength - 5, 'a') + ".app";
  WriteOwnerOnlyFile(ServersFile(), R"({"servers":[{"appPath":")" + Longest + R"(","port":1}]})");
  const auto Config = TPAServersConfig::GetCurrent();
  ASSERT_EQ(Config->Servers.size(), 1u);
  EXPECT_EQ(Config->Servers[0].AppPath, Longest);
}

TEST(PAServersHelperTest, IndexOfAppPathIgnoresCaseAndFindsTheFirst) {
  TPAServers Servers;
  TPAServersHelper::Add(Servers, "/applications/paserver.app", 1);
  TPAServersHelper::Add(Servers, "/Applications/PAServer.app", 2);
  TPAServersHelper::Add(Servers, "/Applications/Other.app", 3);
  EXPECT_EQ(TPAServersHelper::IndexOfAppPath(Servers, "/Applications/PAServer.app"), 0);
  EXPECT_EQ(TPAServersHelper::IndexOfAppPath(Servers, "/APPLICATIONS/OTHER.APP"), 2);
  EXPECT_EQ(TPAServersHelper::IndexOfAppPath(Servers, "/Applications/PAServer"), -1);
  EXPECT_EQ(TPAServersHelper::IndexOfAppPath({}, "/Applications/PAServer.app"), -1);
}

TEST(PAServersHelperTest, DeleteRemovesOnlyAnIndexInsideTheList) {
  TPAServers Servers;
  TPAServersHelper::Add(Servers, "/a/One.app", 1);
  TPAServersHelper::Add(Servers, "/b/Two.app", 2);
  for (const int Outside : {5, 2, -1}) {
    TPAServersHelper::Delete(Servers, Outside);
    EXPECT_EQ(TPAServersHelper::Count(Servers), 2) << Outside;
  }
  TPAServersHelper::Delete(Servers, 0);
  ASSERT_EQ(TPAServersHelper::Count(Servers), 1);
  EXPECT_EQ(Servers[0].AppPath, "/b/Two.app");
}

TEST(PAServersHelperTest, TheDisplayValueIsTheBundleNameWithoutExtensionAndThePort) {
  EXPECT_EQ((TPAServer{"/Applications/PAServer-23.0.app", 64211}.GetDisplayValue()),
            "PAServer-23.0 : 64211");
  EXPECT_EQ((TPAServer{"/Applications/PAServer 23.0.app", -1}.GetDisplayValue()),
            "PAServer 23.0 : -1");
}

// A paservers.json that cannot be read is not taken for an empty list that a save may write over:
// it is logged with the reason and the fix, the list starts empty, and every save is refused.
TEST_F(PAServersConfigTest, AnUnreadableFileIsLoggedAndNeverSavedOver) {
  std::filesystem::create_directories(std::filesystem::path(ServersFile()).parent_path());
  ASSERT_EQ(mkfifo(ServersFile().c_str(), 0600), 0);
  const auto Config = TPAServersConfig::GetCurrent();
  EXPECT_TRUE(Config->Servers.empty());
  const std::string Line = "Settings file " + ServersFile() +
                           " cannot be read: it is a FIFO, not a regular file; it is left as it is "
                           "and its settings are not used. Fix: Replace it with a regular file "
                           "that holds the settings, or remove it to start from the defaults.";
  EXPECT_EQ(Config->LoadFailure, Line);
  EXPECT_EQ(FLog->LinesWithLevels(),
            (std::vector<std::pair<std::string, TLogLevel>>{{Line, TLogLevel::Error}}));
  TPAServersHelper::Add(Config->Servers, "/Applications/PAServer.app", 64211);
  int Changes = 0;
  Config->OnChanged = [&](OV::TJsonConfig*) { ++Changes; };
  try {
    Config->Save();
    ADD_FAILURE() << "the save was not refused";
  } catch (const OV::EInOutError& E) {
    EXPECT_EQ(std::string(E.what()), "The list is not saved: " + Line);
  }
  EXPECT_EQ(Changes, 0);
  EXPECT_TRUE(std::filesystem::is_fifo(ServersFile()));
}
