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

// Runs the built program with HOME pointing at AHome; standard error joins standard output.
TProgramResult RunProgram(const std::string& AHome, const std::string& AArgs) {
  const std::string Command =
      "HOME='" + AHome + "' '" TAVRO_PROGRAM "' " + AArgs + " 2>&1 </dev/null";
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

} // namespace

TEST(TavroProgramTest, VersionOptionPrintsTheVersionText) {
  TTempHome Home;
  const auto Result = RunProgram(Home.Path(), "--version");
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_THAT(Result.Output, testing::MatchesRegex("Tavro [0-9]+\\.[0-9]+\\.[0-9]+[^\n]*\n"));
}

TEST(TavroProgramTest, HelpListsTheOptions) {
  TTempHome Home;
  const auto Result = RunProgram(Home.Path(), "--help");
  EXPECT_EQ(Result.ExitCode, 0);
  for (const char* Option :
       {"--headless", "--version", "--help", "\"bindAddress\"", "\"allowedClients\"",
        "\"allowedHosts\"", "\"accessToken\"", "Authorization: Bearer <token>"})
    EXPECT_NE(Result.Output.find(Option), std::string::npos) << Option;
}

TEST(TavroProgramTest, UnknownOptionIsRefused) {
  TTempHome Home;
  const auto Result = RunProgram(Home.Path(), "--bogus");
  EXPECT_NE(Result.ExitCode, 0);
  EXPECT_NE(Result.Output.find("unknown option --bogus"), std::string::npos);
}
