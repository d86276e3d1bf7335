#include "Tavro.Test.Home.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;

namespace {

struct TProgramResult {
  int ExitCode = -1;
  std::string Output;
};

// Runs a built program with HOME pointing at AHome; standard error joins standard output.
TProgramResult RunProgram(const std::string& AProgram, const std::string& AHome,
                          const std::string& AArgs) {
  const std::string Command =
      "HOME='" + AHome + "' '" + AProgram + "' " + AArgs + " 2>&1 </dev/null";
  TProgramResult Result;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe)
    return Result;
  std::array<char, 4096> Buffer;
  size_t Read;
  while ((Read = fread(Buffer.data(), 1, Buffer.size(), Pipe)) > 0)
    Result.Output.append(Buffer.data(), Read);
  const int Status = pclose(Pipe);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

// The tray application and the headless service share their command line.
class TavroProgramTest : public testing::TestWithParam<const char*> {
protected:
  TProgramResult Run(const std::string& AArgs) {
    return RunProgram(GetParam(), Home.Path(), AArgs);
  }
  TTempHome Home;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(BothPrograms, TavroProgramTest,
                         testing::Values(TAVRO_PROGRAM, TAVRO_SERVICE_PROGRAM));

TEST_P(TavroProgramTest, VersionOptionPrintsTheVersionText) {
  const auto Result = Run("--version");
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_THAT(Result.Output, testing::MatchesRegex("Tavro [0-9]+\\.[0-9]+\\.[0-9]+[^\n]*\n"));
}

TEST_P(TavroProgramTest, HelpListsTheOptions) {
  const auto Result = Run("--help");
  EXPECT_EQ(Result.ExitCode, 0);
  for (const char* Option :
       {"--headless", "--version", "--help", "\"bindAddress\"", "\"allowedClients\"",
        "\"allowedHosts\"", "\"accessToken\"", "Authorization: Bearer <token>"})
    EXPECT_NE(Result.Output.find(Option), std::string::npos) << Option;
}

TEST_P(TavroProgramTest, UnknownOptionIsRefused) {
  const auto Result = Run("--bogus");
  EXPECT_NE(Result.ExitCode, 0);
  EXPECT_NE(Result.Output.find("unknown option --bogus"), std::string::npos);
}

// Help names the program it was asked of, and says what that program is.
TEST(TavroProgramHelpTest, EachProgramDescribesItself) {
  TTempHome Home;
  const auto Tray = RunProgram(TAVRO_PROGRAM, Home.Path(), "--help");
  const auto Service = RunProgram(TAVRO_SERVICE_PROGRAM, Home.Path(), "--help");
  EXPECT_THAT(Tray.Output, testing::StartsWith("Usage: tavro [options]\n"));
  EXPECT_THAT(Tray.Output, testing::HasSubstr("runs as a tray application"));
  EXPECT_THAT(Service.Output, testing::StartsWith("Usage: tavro-service [options]\n"));
  EXPECT_THAT(Service.Output, testing::HasSubstr("without any window"));
  EXPECT_THAT(Service.Output, testing::Not(testing::HasSubstr("runs as a tray application")));
}

// The sub-commands run in the headless program as in the tray application.
TEST(TavroProgramHelpTest, TheServiceRunsTheSubCommands) {
  TTempHome Home;
  const auto Tray = RunProgram(TAVRO_PROGRAM, Home.Path(), "help");
  const auto Service = RunProgram(TAVRO_SERVICE_PROGRAM, Home.Path(), "help");
  EXPECT_EQ(Service.ExitCode, 0);
  EXPECT_EQ(Service.Output, Tray.Output);
  EXPECT_THAT(Service.Output, testing::HasSubstr("doctor"));
}
