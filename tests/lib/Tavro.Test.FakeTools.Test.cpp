// The fake-tool kit that every tool caller's tests rely on, driven through the process runner.
#include "OV.RunProcess.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace Tavro::Test;
using OV::TRunProcessSync;
using TStrings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

int RunTool(const std::string& ATool, const std::string& AParams, std::string& AOutput,
            const std::string& ADir = "") {
  return TRunProcessSync::Run(ATool, AParams, AOutput, ADir);
}

TEST(FakeToolsTest, RecordsArgumentsExactlyAndTheWorkingFolder) {
  TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  const std::string Dir = fs::canonical(Tools.Root()).string();
  std::string Output;
  ASSERT_EQ(RunTool("/usr/bin/xcrun",
                    "altool --username " + OV::QuoteParam("me@example.com") + " --password " +
                        OV::QuoteParam("p \"w\"\nd") + " " + OV::QuoteParam("") + " -x",
                    Output, Dir),
            0);
  ASSERT_EQ(RunTool("/usr/bin/xcrun", "", Output), 0);
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Args, (TStrings{"altool", "--username", "me@example.com", "--password",
                                     "p \"w\"\nd", "", "-x"}));
  EXPECT_EQ(Calls[0].WorkingDir, Dir);
  EXPECT_EQ(Calls[1].Args, TStrings{});
}

TEST(FakeToolsTest, RecordsTheEnvironmentOfEachCall) {
  TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  const std::string Value = "a \"b\"\nc=d";
  std::string Output;
  ASSERT_EQ(TRunProcessSync::Run(
                "/usr/bin/xcrun", "altool", Output,
                OV::TRunOptions{.Environment = {{"TAVRO_FAKE_TEST", Value}, {"PATH", "/nowhere"}}}),
            0);
  ASSERT_EQ(RunTool("/usr/bin/xcrun", "altool", Output), 0);
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Environment.at("TAVRO_FAKE_TEST"), Value);
  // As the fake received it, before the fake's own script changed anything.
  EXPECT_EQ(Calls[0].Environment.at("PATH"), "/nowhere");
  EXPECT_EQ(Calls[0].Environment.at(OV::cToolRootVariable), Tools.Root());
  EXPECT_EQ(Calls[1].Environment.count("TAVRO_FAKE_TEST"), 0u);
  EXPECT_EQ(Calls[1].Environment.at("PATH"), std::getenv("PATH"));
}

TEST(FakeToolsTest, AnswersInSequenceAndRepeatsTheLast) {
  TFakeTools Tools;
  Tools.Tool("/usr/bin/xcrun")
      .Answer("status: In Progress\n")
      .Answer({.StdOut = "", .StdErr = "network down\n", .ExitCode = 1})
      .Answer("status: Accepted\n");
  TStrings Outputs;
  std::vector<int> Codes;
  for (int I = 0; I < 4; ++I) {
    std::string Output;
    Codes.push_back(RunTool("/usr/bin/xcrun", "notarytool info x", Output));
    Outputs.push_back(Output);
  }
  EXPECT_EQ(Codes, (std::vector<int>{0, 1, 0, 0}));
  EXPECT_EQ(Outputs, (TStrings{"status: In Progress\n", "network down\n", "status: Accepted\n",
                               "status: Accepted\n"}));
}

TEST(FakeToolsTest, WithoutAnswersSucceedsSilently) {
  TFakeTools Tools;
  Tools.Tool("/usr/bin/codesign");
  std::string Output = "stale";
  EXPECT_EQ(RunTool("/usr/bin/codesign", "-f -s x", Output), 0);
  EXPECT_EQ(Output, "");
}

TEST(FakeToolsTest, PatternRulesHaveSequencesOfTheirOwn) {
  TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  auto& Info =
      Xcrun.When("notarytool info *").Answer("status: In Progress\n").Answer("status: Accepted\n");
  auto& Help = Xcrun.When("notarytool --help").Answer("usage\n");
  Xcrun.Answer("other\n", 3);
  auto Run = [](const std::string& AParams) {
    std::string Output;
    const int Code = RunTool("/usr/bin/xcrun", AParams, Output);
    return std::to_string(Code) + ":" + Output;
  };
  EXPECT_EQ(Run("notarytool --help"), "0:usage\n");
  EXPECT_EQ(Run("notarytool info --apple-id \"a b\" 123"), "0:status: In Progress\n");
  EXPECT_EQ(Run("stapler staple x"), "3:other\n");
  EXPECT_EQ(Run("notarytool info 123"), "0:status: Accepted\n");
  EXPECT_EQ(Run("notarytool info 123"), "0:status: Accepted\n");
  EXPECT_EQ(Info.Used(), 3);
  EXPECT_EQ(Help.Used(), 1);
  EXPECT_EQ(Xcrun.CallCount(), 5u);
}

TEST(FakeToolsTest, WritesScriptedFiles) {
  TFakeTools Tools;
  const std::string Dir = Tools.Root() + "/work";
  fs::create_directories(Dir);
  Tools.Tool("/usr/bin/ditto")
      .Answer({.Files = {{.Path = "relative/out.txt", .Content = "by path"},
                         {.Arg = -1, .Content = "zip bytes\n"},
                         {.Arg = 3, .Content = "third"}}});
  std::string Output;
  ASSERT_EQ(RunTool("/usr/bin/ditto",
                    "-c -k " + OV::QuoteParam(Dir + "/my app.app") + " " +
                        OV::QuoteParam(Dir + "/my app.zip"),
                    Output, Dir),
            0);
  EXPECT_EQ(ReadFile(Dir + "/relative/out.txt"), "by path");
  EXPECT_EQ(ReadFile(Dir + "/my app.zip"), "zip bytes\n");
  EXPECT_EQ(ReadFile(Dir + "/my app.app"), "third");
}

TEST(FakeToolsTest, KeepsBytesOfOutputExactly) {
  TFakeTools Tools;
  const std::string Bytes = "no final break\r\n\ttab \"q\" \\ $HOME `x`";
  Tools.Tool("/usr/bin/security").Answer(Bytes);
  const std::string File = Tools.Root() + "/decoded.plist";
  EXPECT_EQ(TRunProcessSync::RunRedir("/usr/bin/security", "cms -D -i x", File), 0);
  EXPECT_EQ(ReadFile(File), Bytes);
}

TEST(FakeToolsTest, RefusesPathsTheRunnerDoesNotMove) {
  TFakeTools Tools;
  EXPECT_THROW(Tools.Tool("/bin/sh"), std::invalid_argument);
  EXPECT_NO_THROW(Tools.Tool("/bin/ps"));
}

TEST(FakeToolsTest, SetsAndRestoresTheToolRoot) {
  setenv(OV::cToolRootVariable, "/before", 1);
  std::string Root;
  {
    TFakeTools Tools;
    Root = Tools.Root();
    EXPECT_EQ(std::getenv(OV::cToolRootVariable), Root);
    EXPECT_EQ(OV::ResolveToolPath("/usr/bin/xcrun"), Root + "/usr/bin/xcrun");
  }
  EXPECT_STREQ(std::getenv(OV::cToolRootVariable), "/before");
  EXPECT_FALSE(fs::exists(Root));
  unsetenv(OV::cToolRootVariable);
  { TFakeTools Tools; }
  EXPECT_EQ(std::getenv(OV::cToolRootVariable), nullptr);
}

} // namespace
