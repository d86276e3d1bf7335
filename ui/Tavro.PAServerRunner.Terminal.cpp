// The Mac's Terminal runs the server: the script of TerminalScript goes to "/usr/bin/osascript -e"
// as one argument, and the Automation permission is asked for with an Apple event.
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

bool TPAServerRunner::RequestPermission() {
  return OV::TCoreServices::AESendMessage(PermissionEvent(), OV::cPermissionSendMode,
                                          OV::cAEDefaultTimeout) == OV::cNoErr;
}

void TPAServerRunner::RunServer(const std::string& AAppPath, int APort) {
  const std::string Params = "-e " + OV::QuoteParam(TerminalScript(AAppPath, APort));
  TLogger::LogCmd(cOsaScript, Params);
  std::string Output;
  const int ExitCode = OV::TRunProcessSync::Run(cOsaScript, Params, Output);
  if (ExitCode < 0)
    TLogger::Log(std::string("Script Error: ") + cOsaScript + " could not be started");
  else if (ExitCode != 0)
    TLogger::Log("Script Error: " + ScriptErrorMessage(Output));
}

} // namespace Tavro
