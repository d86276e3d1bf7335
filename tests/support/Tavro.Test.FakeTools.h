#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tavro::Test {

// Fake Apple developer tools for tests. TFakeTools makes a temporary tool root and points
// TAVRO_TOOL_ROOT at it, so that the process runner starts the fakes instead of the real tools.
// Each fake is a small shell script that records every call (arguments, working folder and
// environment) and answers with scripted standard output, standard error, exit code and files.
//
//   TFakeTools Tools;
//   Tools.Tool("/usr/bin/xcode-select").Answer("/Applications/Xcode.app/Contents/Developer\n");
//   Tools.Tool("/usr/bin/xcrun")
//       .When("notarytool info *")                 // calls whose arguments match this pattern
//       .Answer("status: In Progress\n")           // first such call
//       .Answer("status: Accepted\n");             // every later one
//   Tools.Tool("/usr/bin/xcrun").Answer({.StdErr = "no such sub-tool\n", .ExitCode = 1});
//   ... run the code under test ...
//   EXPECT_EQ(Tools.Tool("/usr/bin/xcrun").Calls()[0].Args,
//             (std::vector<std::string>{"notarytool", "info", ...}));
//
// A tool that was never asked for through Tool() does not exist under the root, so running it
// fails as a missing executable does.

// A file a fake writes before it answers. (Every member has an initializer, so that designated
// initializers may leave any of them out without a warning.)
struct TFakeFile {
  // Absolute, or relative to the working folder of the call.
  std::string Path{};
  // When not 0, the file is named by this argument of the call instead of Path: 1 is the first,
  // -1 the last.
  int Arg{0};
  std::string Content{};
};

struct TFakeAnswer {
  std::string StdOut{};
  std::string StdErr{};
  int ExitCode{0};
  std::vector<TFakeFile> Files{};
  // Shell commands the fake runs (sourced, with the call's arguments and environment) after it
  // wrote Files and before it answers: to look at what the caller prepared for the call, or to
  // end the call the way a killed tool ends ("kill -9 $$").
  std::string Shell{};
};

struct TFakeCall {
  // The arguments after the program name, byte for byte.
  std::vector<std::string> Args{};
  // The physical path of the working folder.
  std::string WorkingDir{};
  // The environment the fake was started with, by variable name.
  std::map<std::string, std::string> Environment{};
  // What the fake read from its standard input (empty when that was a terminal).
  std::string Input{};
};

// A sequence of answers: each call takes the next one, and the last one answers every call after
// it. An empty sequence answers with exit code 0 and no output.
class TFakeRule {
public:
  TFakeRule(std::string AFolder, std::string APattern);
  TFakeRule& Answer(const TFakeAnswer& AAnswer);
  TFakeRule& Answer(const std::string& AStdOut, int AExitCode = 0, const std::string& AStdErr = "");
  // How many calls this sequence answered.
  int Used() const;

private:
  std::string FFolder;
  int FCount = 0;
};

class TFakeTool {
public:
  TFakeTool(std::string APath, std::string AFile, std::string AState);

  // The macOS path, as callers run it.
  const std::string& Path() const { return FPath; }
  // The script under the tool root.
  const std::string& File() const { return FFile; }

  // Appends to the default sequence, which answers the calls that no When rule takes.
  TFakeTool& Answer(const TFakeAnswer& AAnswer);
  TFakeTool& Answer(const std::string& AStdOut, int AExitCode = 0, const std::string& AStdErr = "");
  // A sequence for the calls whose arguments, joined with single spaces, match the shell pattern
  // APattern (*, ? and [...] as in sh's case; no backslashes). Rules are tried in the order they
  // were made, before the default sequence.
  TFakeRule& When(const std::string& APattern);

  // Every call so far, in order.
  std::vector<TFakeCall> Calls() const;
  size_t CallCount() const;
  // The calls that have answered; a call is counted by CallCount as soon as it starts, so a test
  // of a caller that does not wait for the tool (a detached start) waits for this instead.
  size_t FinishedCallCount() const;

private:
  std::string FPath;
  std::string FFile;
  std::string FState;
  std::unique_ptr<TFakeRule> FDefault;
  std::vector<std::unique_ptr<TFakeRule>> FRules;
};

class TFakeTools {
public:
  TFakeTools();
  // Restores TAVRO_TOOL_ROOT and removes the root.
  ~TFakeTools();
  TFakeTools(const TFakeTools&) = delete;
  TFakeTools& operator=(const TFakeTools&) = delete;

  const std::string& Root() const { return FRoot; }
  // The fake for an Apple tool path ("/usr/bin/xcrun"), made on first use. Paths the process
  // runner does not move under the root are refused (std::invalid_argument).
  TFakeTool& Tool(const std::string& APath);
  // The fake for a program that is looked up by name on PATH ("x-terminal-emulator"), made on
  // first use in BinFolder(), which the test puts on PATH itself.
  TFakeTool& Program(const std::string& AName);
  std::string BinFolder() const { return FRoot + "/.bin"; }

private:
  std::string FRoot;
  bool FHadPrevious = false;
  std::string FPrevious;
  std::map<std::string, std::unique_ptr<TFakeTool>> FTools;
};

} // namespace Tavro::Test
