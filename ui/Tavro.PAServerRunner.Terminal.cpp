// The Mac's Terminal runs the server: the script of TerminalScript goes to "/usr/bin/osascript -e"
// as one argument. The Automation permission is asked by the runner of both platforms.
#include "OV.RunProcess.h"
#include "Tavro.Logger.h"
#include "Tavro.PAServerRunner.h"

#include <regex>

namespace Tavro {

namespace {

constexpr const char* cOsaScript = "/usr/bin/osascript";

// osascript reports a failed script on standard error as "<from>:<to>: execution error:
// <message> (<number>)" (or "syntax error"); the message is AppleScript's own text.
std::string ScriptErrorMessage(const std::string& AOutput) {
  std::string Text = AOutput;
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r'))
    Text.pop_back();
  static const std::regex Report(R"(^\d+:\d+: (?:execution|syntax) error: (.*?)(?: \(-?\d+\))?$)");
  std::smatch Match;
  if (std::regex_match(Text, Match, Report))
    return Match[1].str();
  return Text;
}

} // namespace

// A Mac installation is the app bundle and nothing else.
std::string TPAServerRunner::PlatformServerExecutable(const std::string&) {
  return {};
}

std::string TPAServerRunner::RunServer(const std::string& AAppPath, int APort) {
  const std::string Params = "-e " + OV::QuoteParam(TerminalScript(AAppPath, APort));
  TLogger::LogCmd(cOsaScript, Params);
  std::string Output;
  const int ExitCode =
      OV::TRunProcessSync::Run(cOsaScript, Params, Output,
                               OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Short)});
  std::string Error;
  if (ExitCode < 0)
    Error = std::string(cOsaScript) + " could not be started";
  else if (ExitCode != 0)
    Error = ScriptErrorMessage(Output);
  if (!Error.empty())
    TLogger::Log("Script Error: " + Error);
  return Error;
}

} // namespace Tavro
