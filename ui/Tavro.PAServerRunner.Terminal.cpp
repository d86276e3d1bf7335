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

namespace {

// The number at the end of osascript's report, 0 when there is none.
int ScriptErrorNumber(const std::string& AOutput) {
  static const std::regex Number(R"(\((-?\d+)\)\s*$)");
  std::smatch Match;
  return std::regex_search(AOutput, Match, Number) ? std::stoi(Match[1].str()) : 0;
}

// osascript and open answer at once: a Terminal that hangs must not hang the window.
OV::TRunOptions Quick() {
  return {.Deadline = OV::ToolDeadline(OV::TToolTime::Short)};
}

int RunScript(const std::string& AParams, std::string& AOutput) {
  TLogger::LogCmd(cOsaScript, AParams);
  return OV::TRunProcessSync::Run(cOsaScript, AParams, AOutput, Quick());
}

} // namespace

std::string TPAServerRunner::RunServer(const std::string& AAppPath, int APort) {
  const std::string Params = "-e " + OV::QuoteParam(TerminalScript(AAppPath, APort));
  std::string Output;
  int ExitCode = RunScript(Params, Output);
  // Terminal was not running and did not come up for the script: started as the Dock would, it
  // takes the script the second time.
  if (ExitCode > 0 && ScriptErrorNumber(Output) == OV::cProcNotFound) {
    TLogger::LogCmd(cOpen, cOpenTerminalParams);
    std::string OpenOutput;
    if (OV::TRunProcessSync::Run(cOpen, cOpenTerminalParams, OpenOutput, Quick()) == 0)
      ExitCode = RunScript(Params, Output);
  }
  std::string Error;
  if (ExitCode < 0)
    Error = std::string(cOsaScript) + " could not be started";
  else if (ExitCode != 0)
    Error = ScriptErrorMessage(Output);
  if (!Error.empty())
    TLogger::Log("Script Error: " + Error);
  // AppleScript's own words for a refused permission do not say where to grant it.
  if (ExitCode > 0 && (ScriptErrorNumber(Output) == OV::cErrAEEventNotPermitted ||
                       ScriptErrorNumber(Output) == OV::cErrAEEventWouldRequireUserConsent))
    Error += "\n" + AutomationRefusedText();
  return Error;
}

} // namespace Tavro
