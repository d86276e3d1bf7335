#pragma once

#include "OV.RunProcess.h"

#include <string>

namespace Tavro {

// The logged run of an Apple tool: its command line goes to the log before it runs (passwords
// masked as ObscurePasswordsInMessages says), and a failure is logged with the tool's output, the
// secret of the job masked in it.
class TToolRunner {
public:
  // The result of a run that debug.json asks to simulate: logged, never started.
  static constexpr int cDryRun = static_cast<int>(0x80000001u);

  // Logs "Executing…" with the command line, then runs the tool and waits for it.
  static int Run(const std::string& ACmd, const std::string& AParams, std::string& AOutput,
                 const OV::TRunOptions& AOptions = {});
  // AOutput, or, for a tool that failed without a word, "<tool> ended with exit status N", so
  // that a failure always names its cause.
  static std::string Explain(const std::string& ACmd, const std::string& AParams, int ACode,
                             const std::string& AOutput);
  // The "Executing…" line of a run, for a caller that decides afterwards whether to run.
  static void LogCmd(const std::string& ACmd, const std::string& AParams);
  // Logs "<step> failed with exit code: <code> - <output>" unless the code is 0 or cDryRun;
  // ASecret is masked in the output.
  static void CheckFail(int ACode, const std::string& AStep, const std::string& AOutput,
                        const std::string& ASecret);

  // AText with every occurrence of ASecret replaced by the nineteen asterisks of a masked
  // password; an empty secret changes nothing.
  static std::string MaskSecret(const std::string& AText, const std::string& ASecret);
  // Values placed on a command line without quotes may hold only letters, digits, "-", "_"
  // and ".", so that they can never add or change an argument.
  static bool IsPlainToken(const std::string& AValue);
};

} // namespace Tavro
