#include "OV.DateUtils.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.LogText.h"
#include "OV.RunProcess.h"
#include "Tavro.ALTool.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"
#include "Tavro.NotaryOutput.h"
#include "Tavro.Test.FakeCaffeinate.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Tavro;
using Tavro::Test::ReadFile;
using Tavro::Test::TFakeAnswer;
using Tavro::Test::TFakeTools;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;
using Args = std::vector<std::string>;
using Status = TParseNotarizeStatusResult;

namespace {

constexpr const char* cPassword = "abcd-efgh-ijkl-mnop";
constexpr const char* cMasked = "*******************";
// How every altool call names the password, and where altool then finds it.
constexpr const char* cPasswordArgument = "@env:TAVRO_ALTOOL_PASSWORD";
constexpr const char* cPasswordVariable = "TAVRO_ALTOOL_PASSWORD";

bool AnyContains(const Args& AArgs, const std::string& APart) {
  return std::any_of(AArgs.begin(), AArgs.end(), [&](const std::string& AArg) {
    return AArg.find(APart) != std::string::npos;
  });
}

class TALToolTest : public testing::Test {
protected:
  TTempHome Home;
  TFakeTools Tools;
  std::shared_ptr<Tavro::Test::TLogRecorder> Log = std::make_shared<Tavro::Test::TLogRecorder>();
  std::vector<int> Sleeps;
  std::string Work = Home.Path() + "/work";
  // Time passes only while the pipeline waits between queries.
  TALTool Tool{{.SleepProc = [this](int ASeconds) { Sleeps.push_back(ASeconds); },
                .NowProc =
                    [this] {
                      int Slept = 0;
                      for (int Seconds : Sleeps)
                        Slept += Seconds;
                      return std::chrono::steady_clock::time_point(std::chrono::seconds(Slept));
                    }}};

  void SetUp() override {
    fs::create_directories(Work);
    TLogger::AddListener(Log);
  }
  void TearDown() override { TLogger::RemoveListener(Log); }

  TALToolInfo Job(const std::string& AFileName) const {
    TALToolInfo Info;
    Info.AppleID = "dev@example.com";
    Info.Password = cPassword;
    Info.Provider = "TEAM123";
    Info.BundleID = "com.example.app";
    Info.CertName = "Developer ID Application: Jane Doe (TEAM123)";
    Info.Target = Work + "/" + AFileName;
    return Info;
  }

  // Whether the message was logged; its line breaks show escaped in the one line it makes.
  bool Logged(const std::string& AMessage) {
    const auto Lines = Log->Lines();
    return std::find(Lines.begin(), Lines.end(), OV::TLogText::Escape(AMessage)) != Lines.end();
  }

  bool LoggedStartingWith(const std::string& APrefix) {
    const auto Lines = Log->Lines();
    return std::any_of(Lines.begin(), Lines.end(),
                       [&](const std::string& L) { return L.rfind(APrefix, 0) == 0; });
  }

  void ExpectNoPasswordLogged() {
    for (const auto& Line : Log->Lines())
      EXPECT_EQ(Line.find(cPassword), std::string::npos) << Line;
  }

  static std::vector<Args> ArgsOf(const Tavro::Test::TFakeTool& ATool) {
    std::vector<Args> Result;
    for (const auto& Call : ATool.Calls())
      Result.push_back(Call.Args);
    return Result;
  }
};

// Pipeline

struct TPipelineCase {
  std::string Name;
  std::string FileName = "App.app";
  bool NotaryTool = true;
  TFakeAnswer Sign{};
  TFakeAnswer Ditto{};
  TFakeAnswer Submit{};
  std::vector<TFakeAnswer> Statuses{};
  TFakeAnswer DeveloperLog{};
  TFakeAnswer Staple{};
  bool StapleTicket = false;
  std::string Provider = "TEAM123";
  int Result = 0;
  // Lines the run must log, in this order (others may come between them).
  std::vector<std::string> Lines{};
  // Lines the run must not log.
  std::vector<std::string> NotLogged{};
  size_t StatusQueries = 0;
  size_t Sleeps = 0;
  bool Stapled = false;
  std::string Output{};
  int TimeoutMinutes = 120;
  int LogQueries = 0;
};

std::ostream& operator<<(std::ostream& AStream, const TPipelineCase& ACase) {
  return AStream << ACase.Name;
}

class TPipelineTest : public TALToolTest, public testing::WithParamInterface<TPipelineCase> {};

TEST_P(TPipelineTest, Runs) {
  const TPipelineCase& Case = GetParam();
  const bool Package = Case.FileName.ends_with(".pkg");
  if (Package)
    WriteFile(Work + "/" + Case.FileName, "unsigned package");
  else
    WriteFile(Work + "/" + Case.FileName + "/Contents/Info.plist", "<plist/>");

  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("usage", Case.NotaryTool ? 0 : 1);
  Xcrun.When(Case.NotaryTool ? "notarytool submit *" : "altool --notarize-app *")
      .Answer(Case.Submit);
  auto& StatusRule =
      Xcrun.When(Case.NotaryTool ? "notarytool info *" : "altool --notarization-info *");
  for (const auto& Answer : Case.Statuses)
    StatusRule.Answer(Answer);
  auto& LogRule = Xcrun.When("notarytool log *").Answer(Case.DeveloperLog);
  TTavroConfig::Update(
      [&](TTavroConfig& AConfig) { AConfig.NotarizationTimeout = Case.TimeoutMinutes; });
  auto& StapleRule = Xcrun.When("stapler staple *").Answer(Case.Staple);
  auto Sign = Case.Sign;
  if (Package && Sign.ExitCode == 0)
    Sign.Files.push_back({.Arg = -1, .Content = "signed package"});
  Tools.Tool(Package ? "/usr/bin/productsign" : "/usr/bin/codesign").Answer(Sign);
  auto Ditto = Case.Ditto;
  if (Ditto.ExitCode == 0)
    Ditto.Files.push_back({.Arg = -1, .Content = "zip"});
  auto& DittoTool = Tools.Tool("/usr/bin/ditto").Answer(Ditto);

  TALToolInfo Info = Job(Case.FileName);
  Info.StapleTicket = Case.StapleTicket;
  Info.Provider = Case.Provider;
  std::string Output;
  EXPECT_EQ(Tool.Notarize(Info, Output), Case.Result);
  EXPECT_EQ(Tool.HasNotaryTool(), Case.NotaryTool);

  // Each expected message as the one line it makes.
  std::vector<std::string> Expected;
  for (const auto& Line : Case.Lines)
    Expected.push_back(OV::TLogText::Escape(Line));
  auto Lines = Log->Lines();
  auto From = Lines.begin();
  for (const auto& Line : Expected) {
    From = std::find(From, Lines.end(), Line);
    ASSERT_NE(From, Lines.end()) << "not logged in order: " << Line;
    ++From;
  }
  for (const auto& Line : Case.NotLogged)
    EXPECT_EQ(std::find(Lines.begin(), Lines.end(), Line), Lines.end()) << "logged: " << Line;
  for (const auto& Line : Lines) {
    if (Line.find(" failed with exit code: ") != std::string::npos) {
      EXPECT_NE(std::find(Expected.begin(), Expected.end(), Line), Expected.end())
          << "unexpected failure line: " << Line;
    }
  }
  EXPECT_EQ(StatusRule.Used(), static_cast<int>(Case.StatusQueries));
  EXPECT_EQ(Sleeps, std::vector<int>(Case.Sleeps, 30));
  EXPECT_EQ(StapleRule.Used(), Case.Stapled ? 1 : 0);
  EXPECT_EQ(LogRule.Used(), Case.LogQueries);
  if (!Case.Output.empty()) {
    EXPECT_EQ(Output, Case.Output);
  }

  const std::string Target = Work + "/" + Case.FileName;
  if (Package) {
    EXPECT_EQ(DittoTool.CallCount(), 0u);
    if (Case.Sign.ExitCode == 0) {
      EXPECT_EQ(ReadFile(Target), "signed package");
      EXPECT_FALSE(fs::exists(Work + "/AppSigned.pkg"));
    } else {
      EXPECT_EQ(ReadFile(Target), "unsigned package");
    }
  } else if (Case.Sign.ExitCode == 0) {
    ASSERT_EQ(DittoTool.CallCount(), 1u);
    EXPECT_EQ(DittoTool.Calls()[0].Args,
              (Args{"-c", "-k", "--keepParent", Target, Work + "/App.zip"}));
    // The archive made for the submission does not stay behind, whatever the verdict.
    EXPECT_FALSE(fs::exists(Work + "/App.zip"));
  }
  ExpectNoPasswordLogged();
}

const std::string cAccepted = "Successfully received submission info\n  createdDate: 2024\n"
                              "  id: 2efe2717-52ef\n  name: App.zip\n  status: Accepted\n";

INSTANTIATE_TEST_SUITE_P(
    Notarize, TPipelineTest,
    testing::Values(
        TPipelineCase{
            .Name = "AppWithNotaryToolPollsUntilAcceptedAndStaples",
            .Submit = {.StdOut = "Conducting pre-submission checks\n  id: 2efe2717-52ef\n"},
            .Statuses = {{.StdOut = "  status: In Progress\n"},
                         {.StdOut = "  Status: IN PROGRESS\n"},
                         {.StdOut = cAccepted}},
            .Staple = {.StdOut = "The staple and validate action worked!\n"},
            .StapleTicket = true,
            .Lines = {"Notarization is in progress - sleeping for 30 seconds",
                      "Notarization is in progress - sleeping for 30 seconds",
                      "Notarization complete!", "Completed staple"},
            .StatusQueries = 3,
            .Sleeps = 2,
            .Stapled = true,
            .Output = "The staple and validate action worked!\n"},
        TPipelineCase{.Name = "PackageIsSignedByCopyAndSubmittedAsItIs",
                      .FileName = "App.pkg",
                      .Submit = {.StdOut = "  id: 77-88\n"},
                      .Statuses = {{.StdOut = "status: Accepted\n"}},
                      .Lines = {"Notarization complete!"},
                      .StatusQueries = 1},
        TPipelineCase{.Name = "AltoolWithRequestUUID",
                      .NotaryTool = false,
                      .Submit = {.StdOut = "No errors uploading 'App.zip'.\n"
                                           "RequestUUID = 6a1c-44\n"},
                      .Statuses = {{.StdOut = "   Status: in progress\n"},
                                   {.StdOut = "   Status: success\n   Status Code: 0\n"}},
                      .StapleTicket = true,
                      .Lines = {"Notarization complete!", "Completed staple"},
                      .StatusQueries = 2,
                      .Sleeps = 1,
                      .Stapled = true},
        TPipelineCase{.Name = "AltoolReportingOnStandardError",
                      .NotaryTool = false,
                      .Submit = {.StdErr = "2020-12-11 22:21:55.101 altool[5787:96428] No errors "
                                           "uploading 'App.zip'.\nRequestUUID = "
                                           "fe9a4324-bdcb-4c52\n"},
                      .Statuses = {{.StdErr = "2020-12-11 22:21:59.940 altool[5787:96428] No "
                                              "errors getting notarization info.\n\n"
                                              "          Date: 2020-12-11 21:20:03 +0000\n"
                                              "          Hash: 3d7ee5e4\n    RequestUUID: "
                                              "fe9a4324-bdcb-4c52\n        Status: in progress\n"},
                                   {.StdErr = "        Status: success\n   Status Code: 0\n"
                                              "Status Message: Package Approved\n"}},
                      .StapleTicket = true,
                      .Lines = {"Notarization complete!", "Completed staple"},
                      .StatusQueries = 2,
                      .Sleeps = 1,
                      .Stapled = true},
        TPipelineCase{
            .Name = "InvalidWithNotaryToolLogsEachIssueOfTheDeveloperLog",
            .Submit = {.StdOut = "Submission ID received\n  id: 4a078fbf-6069\n"
                                 "Successfully uploaded file\n  id: 4a078fbf-6069\n"},
            .Statuses = {{.StdOut = "  status: Invalid\n"}},
            .DeveloperLog = {.StdOut = R"({"jobId":"4a078fbf-6069","status":"Invalid",
                "statusSummary":"Archive contains critical validation errors","issues":[
                {"severity":"error","code":null,"path":"App.zip/App.app/Contents/MacOS/App",
                 "message":"The binary is not signed with a valid Developer ID certificate.",
                 "docUrl":"https://developer.apple.com/x","architecture":"arm64"},
                {"severity":"warning","path":"App.zip/App.app",
                 "message":"The executable does not have the hardened runtime enabled."}]})"},
            .StapleTicket = true,
            .Result = -1,
            .Lines = {"Notarization invalid:   status: Invalid\n", "Notarization log:",
                      "error: App.zip/App.app/Contents/MacOS/App: The binary is not signed with "
                      "a valid Developer ID certificate.",
                      "warning: App.zip/App.app: The executable does not have the hardened "
                      "runtime enabled."},
            .StatusQueries = 1,
            .LogQueries = 1},
        TPipelineCase{
            .Name = "RejectedIsFinalAndItsLogIsLoggedAsItStandsWhenNotJson",
            .Submit = {.StdOut = "  id: 99\n"},
            .Statuses = {{.StdOut = "  status: In Progress\n"}, {.StdOut = "  status: Rejected\n"}},
            .DeveloperLog = {.StdOut = "Submission log is not yet available\n"},
            .Result = -1,
            .Lines = {"Notarization invalid:   status: Rejected\n",
                      "Notarization log:", "Submission log is not yet available\n"},
            .StatusQueries = 2,
            .Sleeps = 1,
            .LogQueries = 1},
        TPipelineCase{.Name = "PollingStopsWhenTheServiceHasNotDecidedInTime",
                      .Submit = {.StdOut = "  id: 4a078fbf-6069\n"},
                      .Statuses = {{.StdOut = "  status: In Progress\n"}},
                      .Result = -1,
                      .Lines = {"Notarization did not finish within 1 minutes. Submission ID: "
                                "4a078fbf-6069. Check it later with: /usr/bin/xcrun notarytool "
                                "info --apple-id \"dev@example.com\" --password <app-specific "
                                "password> --team-id \"TEAM123\" 4a078fbf-6069"},
                      .StatusQueries = 3,
                      .Sleeps = 2,
                      .TimeoutMinutes = 1},
        TPipelineCase{.Name = "AltoolPollingStopsInTimeToo",
                      .NotaryTool = false,
                      .Submit = {.StdErr = "RequestUUID = 6a1c-44\n"},
                      .Statuses = {{.StdErr = "   Status: in progress\n"}},
                      .Result = -1,
                      .Lines = {"Notarization did not finish within 1 minutes. Submission ID: "
                                "6a1c-44. Check it later with: /usr/bin/xcrun altool "
                                "--notarization-info 6a1c-44 --username \"dev@example.com\" "
                                "--password <app-specific password>"},
                      .StatusQueries = 3,
                      .Sleeps = 2,
                      .TimeoutMinutes = 1},
        TPipelineCase{.Name = "NoTimeLimitWhenTheTimeoutIsZero",
                      .Submit = {.StdOut = "  id: 12\n"},
                      .Statuses = {{.StdOut = "  status: In Progress\n"},
                                   {.StdOut = "  status: In Progress\n"},
                                   {.StdOut = "  status: In Progress\n"},
                                   {.StdOut = cAccepted}},
                      .Lines = {"Notarization complete!"},
                      .StatusQueries = 4,
                      .Sleeps = 3,
                      .TimeoutMinutes = 0},
        TPipelineCase{.Name = "ATimeoutTooLongForTheClockIsNoLimit",
                      .Submit = {.StdOut = "  id: 12\n"},
                      .Statuses = {{.StdOut = "  status: In Progress\n"}, {.StdOut = cAccepted}},
                      .Lines = {"Notarization complete!"},
                      .StatusQueries = 2,
                      .Sleeps = 1,
                      .TimeoutMinutes = 2147483647},
        TPipelineCase{
            .Name = "AltoolStatusCodeTwoReportsTheWholeLogUrl",
            .NotaryTool = false,
            .Submit = {.StdOut = "RequestUUID = 5-5\n"},
            .Statuses = {{.StdOut = "   Status: invalid\n   Status Code: 2\n"
                                    "   LogFileURL: https://logs.example.com:443/a?b=c:d\n"}},
            .Result = -1,
            .Lines = {"Notarization invalid. Please check the logfile url: "
                      "https://logs.example.com:443/a?b=c:d"},
            .StatusQueries = 1,
            .Output = "https://logs.example.com:443/a?b=c:d"},
        TPipelineCase{.Name = "AltoolStatusCodeTwoAloneIsInvalid",
                      .NotaryTool = false,
                      .Submit = {.StdOut = "RequestUUID = 5-5\n"},
                      .Statuses = {{.StdOut = "   Status Code: 2\n"}},
                      .StapleTicket = true,
                      .Result = -1,
                      .StatusQueries = 1},
        TPipelineCase{.Name = "SubmissionWithoutIdentifier",
                      .Submit = {.StdOut = "Conducting pre-submission checks\nid:\n"},
                      .Result = -1,
                      .Lines = {"Notarize failed: the notary service gave no submission "
                                "identifier - Conducting pre-submission checks\nid:\n"},
                      .Output = "Conducting pre-submission checks\nid:\n"},
        TPipelineCase{.Name = "TeamNotConfiguredLogsTheSummaryOfALogWithoutIssues",
                      .Submit = {.StdOut = "  id: 4a078fbf-6069\n"},
                      .Statuses = {{.StdOut = "  status: Invalid\n"}},
                      .DeveloperLog = {.StdOut = R"({"logFormatVersion":1,"jobId":"4a078fbf-6069",
                "status":"Invalid","statusSummary":"Team is not yet configured for notarization.",
                "statusCode":7000,"archiveFilename":"App.zip","ticketContents":null,
                "issues":null})"},
                      .Result = -1,
                      .Lines = {"Notarization log:",
                                "Team is not yet configured for notarization. (status code 7000)"},
                      .StatusQueries = 1,
                      .LogQueries = 1},
        TPipelineCase{.Name = "SigningFails",
                      .Sign = {.StdErr = "no identity found\n", .ExitCode = 1},
                      .Result = 1,
                      .Lines = {"Signing failed with exit code: 1 - no identity found\n"},
                      .Output = "no identity found\n"},
        TPipelineCase{.Name = "ProductsignFailsAndLeavesThePackage",
                      .FileName = "App.pkg",
                      .Sign = {.StdErr = "productsign: error\n", .ExitCode = 1},
                      .Result = 1,
                      .Lines = {"Signing failed with exit code: 1 - productsign: error\n"}},
        TPipelineCase{.Name = "DittoFails",
                      .Ditto = {.StdErr = "ditto: cannot write\n", .ExitCode = 1},
                      .Result = 1,
                      .Lines = {"Ditto failed with exit code: 1 - ditto: cannot write\n"}},
        TPipelineCase{
            .Name = "WrongPasswordGivesNotarytoolsReasonFromStandardError",
            .Submit = {.StdOut = "Conducting pre-submission checks for App.zip and initiating "
                                 "connection to the Apple notary service...\n",
                       .StdErr = "Error: HTTP status code: 401. Invalid credentials. Username or "
                                 "password is incorrect.\n",
                       .ExitCode = 69},
            .Result = 69,
            .Lines = {"Notarize failed with exit code: 69 - Conducting pre-submission checks for "
                      "App.zip and initiating connection to the Apple notary service...\nError: "
                      "HTTP status code: 401. Invalid credentials. Username or password is "
                      "incorrect.\n"},
            .Output = "Conducting pre-submission checks for App.zip and initiating connection to "
                      "the Apple notary service...\nError: HTTP status code: 401. Invalid "
                      "credentials. Username or password is incorrect.\n"},
        TPipelineCase{
            .Name = "StatusQueryFails",
            .Submit = {.StdOut = "  id: 12\n"},
            .Statuses = {{.StdErr = "network down\n", .ExitCode = 3}},
            .Result = -1,
            .Lines = {"Check notarization failed with exit code: 3 - network down\n",
                      "Notarization check ended for an unknown reason. Please check output: "
                      "network down\n"},
            .StatusQueries = 1},
        TPipelineCase{.Name = "UnknownStatusEndsThePolling",
                      .Submit = {.StdOut = "  id: 12\n"},
                      .Statuses = {{.StdOut = "status: Withdrawn\n"}},
                      .Result = -1,
                      .Lines = {"Notarization check ended for an unknown reason. Please check "
                                "output: status: Withdrawn\n"},
                      .StatusQueries = 1},
        TPipelineCase{.Name = "StaplingFails",
                      .Submit = {.StdOut = "  id: 12\n"},
                      .Statuses = {{.StdOut = "status: Accepted\n"}},
                      .Staple = {.StdOut = "Processing: App.app\nCloudKit query for App.app "
                                           "failed due to \"Record not found\".\n",
                                 .StdErr = "The staple and validate action failed! Error 65.\n",
                                 .ExitCode = 65},
                      .StapleTicket = true,
                      .Result = 65,
                      .Lines = {"Notarization complete!",
                                "Staple ticket failed with exit code: 65 - Processing: App.app\n"
                                "CloudKit query for App.app failed due to \"Record not "
                                "found\".\nThe staple and validate action failed! Error 65.\n"},
                      .NotLogged = {"Completed staple"},
                      .StatusQueries = 1,
                      .Stapled = true},
        TPipelineCase{.Name = "AltoolRefusesAProviderThatIsNoPlainToken",
                      .NotaryTool = false,
                      .Provider = "TEAM 1",
                      .Result = -1,
                      .Lines = {"Notarize failed with exit code: -1 - Refused provider \"TEAM "
                                "1\": it may only hold letters, digits, \"-\", \"_\" and \".\""}},
        TPipelineCase{
            .Name = "IdentifierThatIsNoPlainTokenIsNeverRun",
            .Submit = {.StdOut = "  id: $(reboot)\n"},
            .Result = -1,
            .Lines = {"Check notarization failed with exit code: -1 - Refused submission "
                      "identifier \"$(reboot)\": it may only hold letters, digits, \"-\", \"_\" "
                      "and \".\""}}),
    [](const testing::TestParamInfo<TPipelineCase>& AInfo) { return AInfo.param.Name; });

TEST_F(TALToolTest, NotaryToolCommandLines) {
  fs::create_directories(Work + "/My App.app");
  WriteFile(Work + "/My App.entitlements", "<plist/>\n");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("usage");
  Xcrun.When("notarytool submit *").Answer("  id: abc-1\n");
  Xcrun.When("notarytool info *").Answer("status: Accepted\n");
  Xcrun.When("stapler *").Answer("");
  auto& Codesign = Tools.Tool("/usr/bin/codesign");
  Tools.Tool("/usr/bin/ditto");
  TALToolInfo Info = Job("My App.app");
  Info.CertName = "Developer ID Application: Jane \"JJ\" Doe";
  Info.StapleTicket = true;
  std::string Output;
  ASSERT_EQ(Tool.Notarize(Info, Output), 0);
  const std::string App = Work + "/My App.app";
  EXPECT_EQ(ArgsOf(Codesign),
            (std::vector<Args>{{"-f", "-o", "runtime", "--timestamp", "--deep", "--entitlements",
                                Work + "/My App.entitlements", "-s",
                                "Developer ID Application: Jane \"JJ\" Doe", App}}));
  EXPECT_EQ(
      ArgsOf(Xcrun),
      (std::vector<Args>{{"notarytool", "--help"},
                         {"notarytool", "submit", "--apple-id", "dev@example.com", "--password",
                          cPassword, "--team-id", "TEAM123", "--no-progress", Work + "/My App.zip"},
                         {"notarytool", "info", "--apple-id", "dev@example.com", "--password",
                          cPassword, "--team-id", "TEAM123", "abc-1"},
                         {"stapler", "staple", App}}));
  // Every command but the probe is logged before it runs, with the password masked.
  EXPECT_TRUE(Logged("Executing: /usr/bin/xcrun notarytool submit --apple-id \"dev@example.com\" "
                     "--password \"" +
                     std::string(cMasked) + "\" --team-id \"TEAM123\" --no-progress \"" + Work +
                     "/My App.zip\""));
  EXPECT_TRUE(LoggedStartingWith("Executing: /usr/bin/codesign -f -o runtime"));
  EXPECT_TRUE(LoggedStartingWith("Executing: /usr/bin/ditto -c -k --keepParent"));
  EXPECT_TRUE(LoggedStartingWith("Executing: /usr/bin/xcrun stapler staple"));
  EXPECT_FALSE(LoggedStartingWith("Executing: /usr/bin/xcrun notarytool --help"));
  ExpectNoPasswordLogged();
  // notarytool cannot read the password from its environment: nothing puts it there.
  for (const auto& Call : Xcrun.Calls())
    EXPECT_EQ(Call.Environment.count(cPasswordVariable), 0u) << Call.Args[0];
}

// The profile name comes from the settings or the command line: no line breaks, no novel.
TEST_F(TALToolTest, KeychainProfileNamesWithControlCharactersOrTooLongAreRefused) {
  WriteFile(Work + "/App.pkg", "package");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("usage");
  for (const std::string& Name :
       {std::string("Tavro\nNotary"), std::string("a\x1b]0;x"), std::string(257, 'p')}) {
    TALToolInfo Info = Job("App.pkg");
    Info.KeychainProfile = Name;
    std::string Output;
    EXPECT_EQ(Tool.Notarize(Info, Output), TALTool::cStepFailed);
    EXPECT_EQ(Output, "Refused keychain profile: a name holds at most 256 characters and no "
                      "control character");
  }
  for (const auto& Call : Xcrun.Calls())
    ADD_FAILURE() << "nothing runs: " << Call.Args[0];
}

TEST_F(TALToolTest, AltoolCommandLines) {
  WriteFile(Work + "/App.pkg", "package");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("", 1, "xcrun: error: unable to find utility\n");
  Xcrun.When("altool --notarize-app *").Answer("RequestUUID = r-1\n");
  Xcrun.When("altool --notarization-info *").Answer("Status: success\n");
  auto& Productsign =
      Tools.Tool("/usr/bin/productsign").Answer({.Files = {{.Arg = -1, .Content = "signed"}}});
  std::string Output;
  ASSERT_EQ(Tool.Notarize(Job("App.pkg"), Output), 0);
  EXPECT_EQ(ArgsOf(Productsign),
            (std::vector<Args>{{"--sign", "Developer ID Application: Jane Doe (TEAM123)",
                                Work + "/App.pkg", Work + "/AppSigned.pkg"}}));
  EXPECT_EQ(
      ArgsOf(Xcrun),
      (std::vector<Args>{{"notarytool", "--help"},
                         {"altool", "--notarize-app", "--primary-bundle-id", "com.example.app",
                          "--username", "dev@example.com", "--password", cPasswordArgument,
                          "--file", Work + "/App.pkg", "--asc-provider", "TEAM123"},
                         {"altool", "--notarization-info", "r-1", "--username", "dev@example.com",
                          "--password", cPasswordArgument}}));
  EXPECT_TRUE(LoggedStartingWith("Executing: /usr/bin/productsign --sign"));
  // The name of the variable is no secret; the file after it is logged as it is.
  EXPECT_TRUE(Logged("Executing: /usr/bin/xcrun altool --notarize-app --primary-bundle-id "
                     "\"com.example.app\" --username \"dev@example.com\" --password "
                     "@env:TAVRO_ALTOOL_PASSWORD --file \"" +
                     Work + "/App.pkg\" --asc-provider TEAM123"));
  EXPECT_TRUE(Logged("Executing: /usr/bin/xcrun altool --notarization-info r-1 --username "
                     "\"dev@example.com\" --password @env:TAVRO_ALTOOL_PASSWORD"));
  ExpectNoPasswordLogged();
}

// altool reads the password from the variable its password argument names, which only the altool
// child gets: no command line, and so no process list, ever shows it.
TEST(TALToolParams, EveryAltoolCallNamesThePasswordInsteadOfHoldingIt) {
  const std::string Password = "Zq9 \"pw\"  x7";
  TALToolInfo Info;
  Info.AppleID = "dev@example.com";
  Info.Password = Password;
  Info.Provider = "TEAM123";
  Info.BundleID = "com.example.app";
  Info.Target = "/work/My App.app";
  Info.AppType = "osx";
  Info.ExtraOptions = "--verbose";
  struct TCase {
    std::string Call;
    std::string Params;
    std::string Option;
  };
  const TCase Cases[] = {
      {"list-providers", TALTool::ListProvidersParams(Info), "--password"},
      {"upload-app", TALTool::UploadAppParams(Info), "-p"},
      {"notarize-app", TALTool::NotarizeAppParams(Info, "/work/My App.zip"), "--password"},
      {"notarization-info", TALTool::NotarizationInfoParams(Info, "abc-1"), "--password"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Params);
    const Args Arguments = OV::ParamsToArgs(Case.Params);
    ASSERT_GE(Arguments.size(), 2u);
    EXPECT_EQ(Arguments[0], "altool");
    EXPECT_EQ(Arguments[1], "--" + Case.Call);
    EXPECT_EQ(std::count(Arguments.begin(), Arguments.end(), Case.Option), 1);
    const auto Option = std::find(Arguments.begin(), Arguments.end(), Case.Option);
    ASSERT_LT(Option + 1, Arguments.end());
    EXPECT_EQ(*(Option + 1), "@env:TAVRO_ALTOOL_PASSWORD");
    EXPECT_FALSE(AnyContains(Arguments, Password));
    EXPECT_FALSE(AnyContains(Arguments, "Zq9"));
  }
}

TEST_F(TALToolTest, EveryAltoolCallGetsThePasswordFromItsEnvironmentOnly) {
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  for (const std::string& Password :
       {std::string(cPassword), std::string("Zq9 \"pw\"  x7"), std::string()}) {
    SCOPED_TRACE("password \"" + Password + "\"");
    TALToolInfo Info = Job("App.pkg");
    Info.Password = Password;
    Info.AppType = "osx";
    std::vector<TProvider> Providers;
    std::string Output;
    const size_t Before = Xcrun.CallCount();
    TALTool::GetProviders(Info, 3, Providers, Output);
    TALTool::UploadApp(Info, Output);
    TALTool::DoNotarize(Info, false, Output);
    TALTool::DoRunCheckNotarize(Info, false, "r-1", Output);
    const auto Calls = Xcrun.Calls();
    ASSERT_EQ(Calls.size(), Before + 4);
    for (size_t I = Before; I < Calls.size(); ++I) {
      SCOPED_TRACE(Calls[I].Args.at(1));
      EXPECT_EQ(Calls[I].Args.at(0), "altool");
      EXPECT_EQ(std::count(Calls[I].Args.begin(), Calls[I].Args.end(), cPasswordArgument), 1);
      if (!Password.empty()) {
        EXPECT_FALSE(AnyContains(Calls[I].Args, Password));
      }
      // An empty password is passed the same way, as an empty variable.
      ASSERT_EQ(Calls[I].Environment.count(cPasswordVariable), 1u);
      EXPECT_EQ(Calls[I].Environment.at(cPasswordVariable), Password);
    }
    // Set for the children only, never in our own environment, which other requests share.
    EXPECT_EQ(std::getenv(cPasswordVariable), nullptr);
  }
  ExpectNoPasswordLogged();
}

TEST_F(TALToolTest, PollingWaitsTheConfiguredInterval) {
  WriteFile(Home.Documents() + "/options.json", "{\"notarizationSleepTime\":45}");
  TTavroConfig::ResetCurrent();
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool info *").Answer("status: in progress\n").Answer("status: accepted\n");
  std::string Output;
  EXPECT_EQ(Tool.DoCheckNotarize(Job("App.app"), true, "abc", Output), 0);
  EXPECT_EQ(Sleeps, (std::vector<int>{45}));
  EXPECT_TRUE(Logged("Notarization is in progress - sleeping for 45 seconds"));
}

TEST_F(TALToolTest, PackageInvalidKeepsTheStatusOutputInADatedFile) {
  OV::SetNowFunction([] { return OV::EncodeDateTime(2025, 3, 7, 10, 0, 0, 0); });
  const std::string Output = "RequestUUID = 1\nStatus: invalid\nStatus Message: Package Invalid\n";
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("altool --notarization-info *").Answer(Output);
  Xcrun.When("notarytool info *").Answer(Output);
  std::string Text;
  EXPECT_EQ(Tool.DoCheckNotarize(Job("App.app"), false, "r-1", Text), TALTool::cStepFailed);
  const std::string FileName = TALTool::StatusCheckLogFileName();
  OV::SetNowFunction(nullptr);
  EXPECT_EQ(FileName, Home.Documents() + "/logs/TavroALToolStatusCheck-07-" +
                          OV::FormatDateTime("mmm", OV::EncodeDateTime(2025, 3, 1, 0, 0, 0, 0)) +
                          "-2025.log");
  EXPECT_EQ(ReadFile(FileName), Output);
  // Only the older tool's output is kept, and reading a status output keeps nothing.
  fs::remove(FileName);
  Tool.DoCheckNotarize(Job("App.app"), true, "r-1", Text);
  std::string URL;
  EXPECT_EQ(TNotaryOutput::ParseNotarizeStatus(Output, false, URL), Status::Invalid);
  EXPECT_FALSE(fs::exists(FileName));
}

TEST_F(TALToolTest, PasswordIsMaskedInLogLinesWhateverTheSettingSays) {
  WriteFile(Home.Documents() + "/options.json", "{\"obscurePasswordsInMessages\":false}");
  TTavroConfig::ResetCurrent();
  ASSERT_FALSE(TTavroConfig::GetCurrent()->ObscurePasswordsInMessages);
  Tools.Tool("/usr/bin/xcrun").Answer("", 1, std::string("bad password ") + cPassword + "\n");
  std::vector<TProvider> Providers;
  std::string Output;
  EXPECT_EQ(TALTool::GetProviders(Job(""), 3, Providers, Output), 1);
  EXPECT_TRUE(Logged("List Providers failed with exit code: 1 - bad password " +
                     std::string(cMasked) + "\n"));
  EXPECT_TRUE(LoggedStartingWith("Executing: /usr/bin/xcrun altool --list-providers"));
  ExpectNoPasswordLogged();
}

// Providers

const std::string cProviderTable =
    "ProviderName       ProviderShortname PublicID                             WWDRTeamID \n"
    "------------------ ----------------- ------------------------------------ ---------- \n"
    "Jane Doe           JaneDoe123        69a6de7e-0000-47e3-e053-5b8c7c11a4d1 AB12CD34EF\n"
    "Jürgen Müller GmbH MuellerGmbH       69a6de7e-1111-47e3-e053-5b8c7c11a4d1 ZY98XW76VU\n"
    "\n"
    "   \n";

TEST_F(TALToolTest, ProvidersByColumnsOfTheSeparatorLine) {
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun").Answer(cProviderTable);
  std::vector<TProvider> Providers;
  std::string Output;
  EXPECT_EQ(TALTool::GetProviders(Job(""), 3, Providers, Output), 0);
  EXPECT_EQ(Output, cProviderTable);
  EXPECT_EQ(ArgsOf(Xcrun),
            (std::vector<Args>{{"altool", "--list-providers", "--legacy", "--username",
                                "dev@example.com", "--password", cPasswordArgument}}));
  ASSERT_EQ(Providers.size(), 2u);
  EXPECT_EQ(Providers[0].Name, "Jane Doe");
  EXPECT_EQ(Providers[0].ShortName, "JaneDoe123");
  EXPECT_EQ(Providers[0].PublicID, "69a6de7e-0000-47e3-e053-5b8c7c11a4d1");
  EXPECT_EQ(Providers[0].WWDRTeamID, "AB12CD34EF");
  EXPECT_EQ(Providers[0].KeyValue, "AB12CD34EF");
  // Columns count characters, so names beyond ASCII keep the table aligned.
  EXPECT_EQ(Providers[1].Name, "Jürgen Müller GmbH");
  EXPECT_EQ(Providers[1].ShortName, "MuellerGmbH");
  EXPECT_EQ(Providers[1].WWDRTeamID, "ZY98XW76VU");
  EXPECT_TRUE(Logged("Executing: /usr/bin/xcrun altool --list-providers --legacy --username "
                     "\"dev@example.com\" --password @env:TAVRO_ALTOOL_PASSWORD"));
}

TEST_F(TALToolTest, ProvidersTableOnStandardErrorAfterLogLines) {
  Tools.Tool("/usr/bin/xcrun")
      .Answer(TFakeAnswer{.StdErr = "2020-12-11 22:21:59.940 altool[5787:96428] No errors.\n" +
                                    std::string(cProviderTable)});
  std::vector<TProvider> Providers;
  std::string Output;
  EXPECT_EQ(TALTool::GetProviders(Job(""), 3, Providers, Output), 0);
  ASSERT_EQ(Providers.size(), 2u);
  EXPECT_EQ(Providers[0].Name, "Jane Doe");
  EXPECT_EQ(Providers[1].WWDRTeamID, "ZY98XW76VU");
}

TEST(TALToolParseProviders, KeyColumnAndLayouts) {
  const std::string Keys[] = {"Jane Doe", "JaneDoe123", "69a6de7e-0000-47e3-e053-5b8c7c11a4d1",
                              "AB12CD34EF", ""};
  for (int Column = 0; Column <= 4; ++Column) {
    std::vector<TProvider> Providers;
    ASSERT_TRUE(TNotaryOutput::ParseProviders(cProviderTable, Column, Providers));
    EXPECT_EQ(Providers[0].KeyValue, Keys[Column]) << Column;
  }
  struct TCase {
    std::string Output;
    bool Parsed;
    size_t Count;
  };
  const TCase Cases[] = {
      {"Header\n----- --- -- ---\n", false, 0},
      {"Header\n----- --- -- ---\na     b   c  d\n", true, 1},
      {"Header\r\n----- --- -- ---\r\na     b   c  d\r\n", true, 1},
      {"Header\n===== === == ===\na     b   c  d\n", false, 0},
      {"----- --- -- ---\na     b   c  d\n", false, 0},
      {"Header\n----- --- --\na     b   c\n", false, 0},
      {"No providers found.\n", false, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Output);
    std::vector<TProvider> Providers;
    EXPECT_EQ(TNotaryOutput::ParseProviders(Case.Output, 3, Providers), Case.Parsed);
    EXPECT_EQ(Providers.size(), Case.Count);
  }
}

TEST_F(TALToolTest, ProviderListingWithoutTableGives999) {
  Tools.Tool("/usr/bin/xcrun").Answer("No providers.\n");
  std::vector<TProvider> Providers;
  std::string Output;
  EXPECT_EQ(TALTool::GetProviders(Job(""), 3, Providers, Output), 999);
  EXPECT_TRUE(Providers.empty());
  EXPECT_TRUE(Logged("List Providers failed with exit code: 999 - No providers.\n"));
}

// Entitlements

// The entitlements file as Xcode writes it (line ends and indent vary with the editor that last
// saved it); what is written back is the standard XML layout, which codesign reads as any other.
TEST_F(TALToolTest, RemoveTaskAllowDropsTheEntitlementAndKeepsTheRest) {
  const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n";
  const std::string Written = Head + "<dict>\n"
                                     "\t<key>com.apple.security.app-sandbox</key>\n\t<true/>\n"
                                     "\t<key>keychain-access-groups</key>\n\t<array>\n"
                                     "\t\t<string>ABCDE12345.com.example.App</string>\n\t</array>\n"
                                     "\t<key>other</key>\n\t<false/>\n"
                                     "</dict>\n</plist>\n";
  const struct {
    const char* Name;
    std::string Before;
    std::string After;
  } Cases[] = {
      {"as Xcode writes it",
       Head + "<dict>\n\t<key>com.apple.security.app-sandbox</key>\n\t<true/>\n"
              "\t<key>com.apple.security.get-task-allow</key>\n\t<true/>\n"
              "\t<key>keychain-access-groups</key>\n\t<array>\n"
              "\t\t<string>ABCDE12345.com.example.App</string>\n\t</array>\n"
              "\t<key>other</key>\n\t<false/>\n</dict>\n</plist>\n",
       Written},
      {"CR LF, spaces, a byte-order mark, key and value on one line",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plist version=\"1.0\">\r\n"
       "<dict>\r\n  <key>com.apple.security.app-sandbox</key>\r\n  <true/>\r\n"
       "  <key>com.apple.security.get-task-allow</key><false/>\r\n"
       "  <key>keychain-access-groups</key>\r\n  <array>\r\n"
       "    <string>ABCDE12345.com.example.App</string>\r\n  </array>\r\n"
       "  <key>other</key>\r\n  <false/>\r\n</dict>\r\n</plist>",
       Written},
      {"the only entitlement",
       Head + "<dict>\n\t<key>com.apple.security.get-task-allow</key>\n\t<true/>\n</dict>\n"
              "</plist>\n",
       Head + "<dict>\n</dict>\n</plist>\n"},
  };
  const std::string FileName = Work + "/App.entitlements";
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteFile(FileName, Case.Before);
    std::string Output;
    EXPECT_EQ(TALTool::RemoveTaskAllow(Work + "/App.app", Output), 0);
    EXPECT_EQ(ReadFile(FileName), Case.After);
    EXPECT_TRUE(Output.empty());
    EXPECT_EQ(fs::status(FileName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
  }
}

TEST_F(TALToolTest, RemoveTaskAllowLeavesOtherFilesAsTheyAre) {
  const struct {
    const char* Name;
    std::string Content;
  } Cases[] = {
      {"no such key", "<plist version=\"1.0\">\r\n<dict>\r\n  <key>other</key>\r\n  <true/>\r\n"
                      "</dict>\r\n</plist>\r\n"},
      {"the name as a value or in a nested dictionary",
       "<plist version=\"1.0\"><dict><key>note</key>"
       "<string>com.apple.security.get-task-allow</string><key>nested</key><dict>"
       "<key>com.apple.security.get-task-allow</key><true/></dict></dict></plist>"},
      {"no property list", "<dict>\n\t<key>com.apple.security.get-task-allow</key>\n\t<true/>\n"},
      {"empty", ""},
  };
  const std::string FileName = Work + "/App.entitlements";
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteFile(FileName, Case.Content);
    std::string Output;
    EXPECT_EQ(TALTool::RemoveTaskAllow(Work + "/App.app", Output), 0);
    EXPECT_EQ(ReadFile(FileName), Case.Content);
    EXPECT_TRUE(Output.empty());
  }
  std::string Output;
  EXPECT_EQ(TALTool::RemoveTaskAllow(Work + "/Other.pkg", Output), 0);
  EXPECT_FALSE(fs::exists(Work + "/Other.entitlements"));
}

// Upload

TEST_F(TALToolTest, UploadRunsAltoolWithExtraOptions) {
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun").Answer("No errors uploading\n");
  TALToolInfo Info = Job("Game.ipa");
  Info.AppType = "ios";
  Info.ExtraOptions = "--verbose --output-format xml";
  std::string Output;
  EXPECT_EQ(TALTool::UploadApp(Info, Output), 0);
  EXPECT_EQ(Output, "No errors uploading\n");
  EXPECT_EQ(ArgsOf(Xcrun),
            (std::vector<Args>{{"altool", "--upload-app", "-u", "dev@example.com", "-p",
                                cPasswordArgument, "-f", Work + "/Game.ipa", "--type", "ios",
                                "--verbose", "--output-format", "xml"}}));
  EXPECT_TRUE(Logged("Executing: /usr/bin/xcrun altool --upload-app -u \"dev@example.com\" -p "
                     "@env:TAVRO_ALTOOL_PASSWORD -f \"" +
                     Work + "/Game.ipa\" --type \"ios\" --verbose --output-format xml"));
  ExpectNoPasswordLogged();
}

TEST_F(TALToolTest, UploadFailureIsLogged) {
  Tools.Tool("/usr/bin/xcrun").Answer("", 1, "Authentication failed\n");
  TALToolInfo Info = Job("Game.ipa");
  Info.AppType = "ios";
  std::string Output;
  EXPECT_EQ(TALTool::UploadApp(Info, Output), 1);
  EXPECT_EQ(Output, "Authentication failed\n");
  EXPECT_TRUE(Logged("Upload App failed with exit code: 1 - Authentication failed\n"));
}

struct TUploadCase {
  std::string Name;
  TFakeAnswer Answer;
  int Result;
  // What the caller is given: the report as it stands on success, the reason on failure.
  std::string Output;
};

class TUploadReportTest : public TALToolTest, public testing::WithParamInterface<TUploadCase> {};

// altool reports on standard error and may exit with 0 when the upload failed: the banner, then
// the error lines decide.
TEST_P(TUploadReportTest, TheReportDecidesAndTheErrorLinesAreTheReason) {
  Tools.Tool("/usr/bin/xcrun").Answer(GetParam().Answer);
  TALToolInfo Info = Job("Game.ipa");
  Info.AppType = "ios";
  std::string Output;
  EXPECT_EQ(TALTool::UploadApp(Info, Output), GetParam().Result);
  EXPECT_EQ(Output, GetParam().Output);
  // The log keeps the whole report.
  EXPECT_EQ(Logged("Upload App failed with exit code: " + std::to_string(GetParam().Result) +
                   " - " + GetParam().Answer.StdOut + GetParam().Answer.StdErr),
            GetParam().Result != 0);
  ExpectNoPasswordLogged();
}

const std::string cRule = "==========================================\n";
const std::string cRunning =
    "Running altool at path '/Applications/Xcode.app/Contents/SharedFrameworks/"
    "ContentDelivery.framework/Resources/altool'...\n";
const std::string cDuplicateVersion =
    "ERROR: [ContentDelivery.Uploader.600003E0C1E0] Validation failed (409) The bundle version "
    "must be higher than the previously uploaded version: '42'. (ID: 9f7e1c2a)";

INSTANTIATE_TEST_SUITE_P(
    Cases, TUploadReportTest,
    testing::Values(
        TUploadCase{"Succeeded",
                    {.StdErr = "2024-01-05 10:00:00.000 altool[1:2] UPLOAD SUCCEEDED with no "
                               "errors\nDelivery UUID: 0f5e-11\n"},
                    0,
                    "2024-01-05 10:00:00.000 altool[1:2] UPLOAD SUCCEEDED with no errors\n"
                    "Delivery UUID: 0f5e-11\n"},
        TUploadCase{"SucceededBesideAHarmlessError",
                    {.StdErr = cRunning +
                               "2026-04-07 11:22:31.572 ERROR: [altool.10556ECA0] Could not read "
                               "the defaults file.\n" +
                               cRule + "UPLOAD SUCCEEDED with no errors\n" + cRule +
                               "Delivery UUID: 7d3c-19\n"},
                    0,
                    cRunning +
                        "2026-04-07 11:22:31.572 ERROR: [altool.10556ECA0] Could not read the "
                        "defaults file.\n" +
                        cRule + "UPLOAD SUCCEEDED with no errors\n" + cRule +
                        "Delivery UUID: 7d3c-19\n"},
        TUploadCase{"FailedBannerWithStatusZero",
                    {.StdErr = cRunning + "2026-04-07 11:22:31.570 " + cDuplicateVersion +
                               "\n2026-04-07 11:22:31.572 ERROR: [altool.10556ECA0] ExitFailure "
                               "(31)\n2026-04-07 11:22:31.572  INFO: [altool.10556ECA0] Done\n" +
                               cRule + "UPLOAD FAILED with 1 error, 0 warnings, 0 messages\n" +
                               cRule},
                    1,
                    cDuplicateVersion + "\nERROR: [altool.10556ECA0] ExitFailure (31)"},
        TUploadCase{
            "FailedBannerAlone",
            {.StdErr = cRule + "UPLOAD FAILED with 1 error, 0 warnings, 0 messages\n" + cRule},
            1,
            cRule + "UPLOAD FAILED with 1 error, 0 warnings, 0 messages\n" + cRule},
        TUploadCase{"ErrorLineWithoutBanner",
                    {.StdOut = "Running altool...\n",
                     .StdErr = "ERROR: Failed to determine the appleID from bundleID "
                               "com.example.game.\n"},
                    1,
                    "ERROR: Failed to determine the appleID from bundleID com.example.game."},
        TUploadCase{"OlderXcodeErrorWithItsDetails",
                    {.StdErr = "2019-03-01 12:00:00.000 altool[77:8a3f] *** Error: Error "
                               "uploading 'Game.ipa'.\n2019-03-01 12:00:00.001 altool[77:8a3f] "
                               "*** Error: Unable to upload archive. (\n    \"Error "
                               "Domain=NSCocoaErrorDomain Code=0 UserInfo={"
                               "NSLocalizedFailureReason=The auth server returned a bad status "
                               "code.}\"\n)\n2019-03-01 12:00:00.002 altool[77:8a3f] Done.\n"},
                    1,
                    "*** Error: Error uploading 'Game.ipa'.\n*** Error: Unable to upload archive. "
                    "(\n    \"Error Domain=NSCocoaErrorDomain Code=0 UserInfo={"
                    "NSLocalizedFailureReason=The auth server returned a bad status code.}\"\n)"},
        TUploadCase{"OlderXcodeErrorAfterTheToolName",
                    {.StdErr = "altool *** Error: Unable to validate your application.\n"},
                    1,
                    "altool *** Error: Unable to validate your application."},
        TUploadCase{"FailingStatusIsKept",
                    {.StdErr = "ERROR: denied\n", .ExitCode = 176},
                    176,
                    "ERROR: denied"},
        TUploadCase{"FailingStatusWithoutErrorLinesGivesTheWholeReport",
                    {.StdOut = "progress\n", .StdErr = "Authentication failed\n", .ExitCode = 1},
                    1,
                    "progress\nAuthentication failed\n"},
        TUploadCase{"ErrorOnlyInsideALineIsNoError",
                    {.StdOut = "Checked 3 files: no ERROR: lines\n"},
                    0,
                    "Checked 3 files: no ERROR: lines\n"}),
    [](const auto& AInfo) { return AInfo.param.Name; });

TEST_F(TALToolTest, UploadDryRunRunsNothing) {
  WriteFile(Home.Documents() + "/debug.json", "{\"DryRun\":[\"uploadapp\"]}");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  TALToolInfo Info = Job("Game.ipa");
  Info.AppType = "ios";
  std::string Output;
  EXPECT_EQ(TALTool::UploadApp(Info, Output), -2147483647);
  EXPECT_EQ(TALTool::UploadApp(Info, Output), TALTool::cDryRun);
  EXPECT_EQ(Output, "Dry Run - Command: /usr/bin/xcrun altool --upload-app -u \"dev@example.com\" "
                    "-p @env:TAVRO_ALTOOL_PASSWORD -f \"" +
                        Work + "/Game.ipa\" --type \"ios\"");
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  EXPECT_FALSE(LoggedStartingWith("Upload App failed"));
  ExpectNoPasswordLogged();
}

TEST(TALToolHelpers, FilesBesideTheTarget) {
  EXPECT_EQ(TALTool::SignedPackageName("/a/b/App.pkg"), "/a/b/AppSigned.pkg");
  EXPECT_EQ(TALTool::ZipFileName("/a/My App.app"), "/a/My App.zip");
  EXPECT_EQ(TALTool::EntitlementsFileName("/a/App.dmg"), "/a/App.entitlements");
}

} // namespace

// Sleep

namespace {

// Runs AHook (shell) each time ATool is called, before the fake answers.
void HookTool(Tavro::Test::TFakeTool& ATool, const std::string& AHook) {
  fs::rename(ATool.File(), ATool.File() + ".fake");
  WriteFile(ATool.File(), "#!/bin/sh\n" + AHook + "\nexec '" + ATool.File() + ".fake' \"$@\"\n");
  fs::permissions(ATool.File(), fs::perms::owner_all);
}

} // namespace

// From its first tool to its last, and while it waits between status queries, a notarization
// keeps the Mac from idle sleep; when it ends, successful or not, caffeinate is gone.
TEST_F(TALToolTest, ANotarizationKeepsTheMacAwakeForExactlyItsDuration) {
  for (const bool Accepted : {true, false}) {
    SCOPED_TRACE(Accepted ? "accepted" : "invalid");
    TFakeTools Fakes;
    Tavro::Test::TFakeCaffeinate Caffeinate(Fakes);
    fs::create_directories(Work + "/App.app");
    auto& Xcrun = Fakes.Tool("/usr/bin/xcrun");
    Xcrun.When("notarytool --help").Answer("usage");
    Xcrun.When("notarytool submit *").Answer("  id: abc-1\n");
    Xcrun.When("notarytool info *")
        .Answer("status: In Progress\n")
        .Answer(Accepted ? "status: Accepted\n" : "status: Invalid\n");
    Xcrun.When("notarytool log *").Answer("{}\n");
    Xcrun.When("stapler *").Answer("");
    auto& Codesign = Fakes.Tool("/usr/bin/codesign");
    auto& Ditto = Fakes.Tool("/usr/bin/ditto");
    for (auto* Fake : {&Xcrun, &Codesign, &Ditto})
      HookTool(*Fake, Caffeinate.ProbeHook());
    std::vector<bool> AwakeWhileWaiting;
    TALTool Notary{{.SleepProc = [&](int) { AwakeWhileWaiting.push_back(Caffeinate.AnyAlive()); },
                    .NowProc = [] { return std::chrono::steady_clock::time_point(); }}};
    TALToolInfo Info = Job("App.app");
    Info.StapleTicket = true;
    std::string Output;
    const int Result = Notary.Notarize(Info, Output);
    EXPECT_EQ(Result == 0, Accepted) << Output;
    EXPECT_FALSE(Caffeinate.AnyAlive());
    const std::vector<std::string> Probes = Caffeinate.Probes();
    EXPECT_GE(Probes.size(), 5u);
    EXPECT_EQ(std::count(Probes.begin(), Probes.end(), "awake"),
              static_cast<std::ptrdiff_t>(Probes.size()));
    EXPECT_EQ(AwakeWhileWaiting, std::vector<bool>{true});
    ASSERT_EQ(Caffeinate.Starts().size(), 1u);
    EXPECT_EQ(Caffeinate.Starts()[0], (Args{"-i", "-w", std::to_string(::getpid())}));
    fs::remove_all(Work + "/App.app");
  }
}

TEST_F(TALToolTest, AnUploadKeepsTheMacAwakeForExactlyItsDuration) {
  Tavro::Test::TFakeCaffeinate Caffeinate(Tools);
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.Answer("No errors uploading\n").Answer("", 1, "Authentication failed\n");
  HookTool(Xcrun, Caffeinate.ProbeHook());
  TALToolInfo Info = Job("Game.ipa");
  Info.AppType = "ios";
  std::string Output;
  EXPECT_EQ(TALTool::UploadApp(Info, Output), 0);
  EXPECT_FALSE(Caffeinate.AnyAlive());
  EXPECT_EQ(TALTool::UploadApp(Info, Output), 1);
  EXPECT_FALSE(Caffeinate.AnyAlive());
  EXPECT_EQ(Caffeinate.Probes(), (std::vector<std::string>{"awake", "awake"}));
  EXPECT_EQ(Caffeinate.Starts().size(), 2u);
}
