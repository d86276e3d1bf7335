#include "OV.RunProcess.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.Logger.h"
#include "Tavro.PAServerRunner.h"
#include "Tolka.Types.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace Tavro {

namespace {

// A terminal emulator and the option after which the rest of its arguments are the command to
// run and that command's own arguments (each kept as it is, never read by a shell).
struct TTerminal {
  const char* Name;
  const char* CommandOption;
};

// Tried in this order when TERMINAL is not set. x-terminal-emulator is the desktop's choice on
// Debian and takes "-e" followed by the command's arguments, as most emulators do.
constexpr TTerminal cTerminals[] = {
    {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},
    {"xfce4-terminal", "-x"},      {"xterm", "-e"},
};
constexpr const char* cDefaultCommandOption = "-e";

struct TTerminalCall {
  std::string Program;
  std::string CommandOption;
};

std::string CommandOptionFor(const std::string& AProgram) {
  const std::string Name = std::filesystem::path(AProgram).filename().string();
  for (const TTerminal& Terminal : cTerminals)
    if (Name == Terminal.Name)
      return Terminal.CommandOption;
  return cDefaultCommandOption;
}

// A path is taken as it stands; a bare name is looked up on PATH.
std::string FindProgram(const std::string& AName) {
  if (AName.find('/') != std::string::npos) {
    const QFileInfo Info(QString::fromStdString(AName));
    return Info.isFile() && Info.isExecutable() ? AName : std::string();
  }
  return QStandardPaths::findExecutable(QString::fromStdString(AName)).toStdString();
}

// The user's terminal: TERMINAL when set, else the first emulator of the list found on PATH.
// AError is in the user's language: the window shows it as well as the log.
std::optional<TTerminalCall> FindTerminal(std::string& AError) {
  if (const char* Chosen = std::getenv("TERMINAL"); Chosen && *Chosen) {
    const std::string Program = FindProgram(Chosen);
    if (Program.empty()) {
      AError = FormatText(Tolka::Instance().Tx(STerminalNotFound), {Chosen});
      return std::nullopt;
    }
    return TTerminalCall{Program, CommandOptionFor(Program)};
  }
  for (const TTerminal& Terminal : cTerminals) {
    const std::string Program = FindProgram(Terminal.Name);
    if (!Program.empty())
      return TTerminalCall{Program, Terminal.CommandOption};
  }
  AError = Tolka::Instance().Tx(SNoTerminalFound);
  return std::nullopt;
}

} // namespace

// Linux guards nothing like the Mac's Automation permission.
bool TPAServerRunner::RequestPermission() {
  return true;
}

// Linux has no app bundles: an installation is a folder that holds the executable.
std::string TPAServerRunner::PlatformServerExecutable(const std::string& AAppPath) {
  const QFileInfo Info(QString::fromStdString(AAppPath + "/paserver"));
  return Info.isFile() && Info.isExecutable() ? AAppPath + "/paserver" : std::string();
}

std::string TPAServerRunner::RunServer(const std::string& AAppPath, int APort) {
  std::string Error;
  const std::optional<TTerminalCall> Terminal = FindTerminal(Error);
  if (!Terminal) {
    TLogger::Log("Script Error: " + Error);
    return Error;
  }
  std::string Params = Terminal->CommandOption;
  for (const std::string& Arg : ServerCommand(AAppPath, APort))
    Params += " " + OV::QuoteParam(Arg);
  TLogger::LogCmd(Terminal->Program, Params);
  // Detached: the server lives on in its window after this program ends.
  if (OV::TRunProcessSync::StartDetached(Terminal->Program, Params))
    return {};
  Error = FormatText(Tolka::Instance().Tx(STerminalNotStarted), {Terminal->Program});
  TLogger::Log("Script Error: " + Error);
  return Error;
}

} // namespace Tavro
