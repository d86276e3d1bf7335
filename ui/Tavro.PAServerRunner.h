#pragma once

#include "OV.Macapi.CoreServices.h"
#include "Tavro.PAServersConfig.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OV {
class TBaseRunProcess;
class TRunProcess;
} // namespace OV

namespace Tavro {

class IPAServerRunner {
public:
  virtual ~IPAServerRunner() = default;
  // Starts looking for a running copy of AServer; false when the process list could not be asked
  // for. A running copy is reported later, on the UI thread.
  virtual bool CheckServer(const TPAServer& AServer) = 0;
  // Whether this application may drive the terminal; asks the user the first time on the Mac.
  virtual bool RequestPermission() = 0;
  // Why the last RequestPermission answered false, in words for the user (empty when it did not).
  virtual std::string PermissionRefusal() { return {}; }
  // Opens a terminal window that runs the server of AAppPath on APort. Failures are logged and
  // answered, in words for the user; empty when the terminal was started.
  virtual std::string RunServer(const std::string& AAppPath, int APort) = 0;
  // Whether the server of AServer is running now: asks the process list and waits for it.
  virtual bool IsServerRunning(const TPAServer& AServer) = 0;
};

// A text of exactly four characters as the 32-bit code whose bytes, most significant first, are
// its characters; 0 for any other length.
OV::TFourCharCode StrToFourCharCode(const std::string& AText);

// Starts PAServer installations in a terminal window of their own, so that the user sees the
// server's console, and looks for running ones in the process list.
class TPAServerRunner : public IPAServerRunner,
                        public std::enable_shared_from_this<TPAServerRunner> {
public:
  // The server's executable inside its bundle.
  static constexpr const char* cServerExecutable = "/Contents/MacOS/paserver";
  static constexpr const char* cPSCommand = "/bin/ps";
  static constexpr const char* cPSParams = "-e -o command";
  static constexpr const char* cTerminalBundleIdentifier = "com.apple.terminal";

  // Runners are shared: a report queued to the UI thread must not outlive its runner.
  static std::shared_ptr<TPAServerRunner> Create();
  ~TPAServerRunner() override;

  bool CheckServer(const TPAServer& AServer) override;
  bool RequestPermission() override;
  std::string PermissionRefusal() override;
  std::string RunServer(const std::string& AAppPath, int APort) override;
  bool IsServerRunning(const TPAServer& AServer) override;
  // True while the process list of the last check is being read.
  bool IsChecking();

  // What a detected running server calls on the UI thread; nothing in the program needs it yet.
  std::function<void(const std::string& AServerPath)> OnServerIsRunning;

  // The executable of the installation at AAppPath: the bundle's Contents/MacOS/paserver, or
  // where the platform keeps it otherwise (PlatformServerExecutable); empty when there is none,
  // so that AAppPath is no PAServer installation.
  static std::string ServerExecutable(const std::string& AAppPath);
  // The executable of an installation that is no Mac bundle; empty where there is no such thing.
  static std::string PlatformServerExecutable(const std::string& AAppPath);
  // Whether a line of the process list is the command of the executable AServerPath.
  static bool IsCommandOf(const std::string& ALine, const std::string& AServerPath);
  // The executable a start and the running check take for AAppPath: ServerExecutable, and the
  // bundle's one when there is none yet.
  static std::string CommandPath(const std::string& AAppPath);

  // The command that starts the server: its executable and the port option, one argument each,
  // so that no character of the path can end it or start another command.
  static std::vector<std::string> ServerCommand(const std::string& AAppPath, int APort);
  // The event whose answer tells whether the terminal may be driven.
  static OV::TAppleEvent PermissionEvent();

  // The Automation permission. macOS answers the question only while Terminal runs; before that
  // it answers cProcNotFound, which is no refusal: Terminal is started ("open -b", as the Dock
  // would) and the question asked again while it comes up, every cTerminalStartWait, up to
  // cTerminalStartPolls times.
  static constexpr const char* cOpen = "/usr/bin/open";
  static constexpr const char* cOpenTerminalParams = "-b com.apple.Terminal";
  static constexpr int cTerminalStartPolls = 40;
  static constexpr std::chrono::milliseconds cTerminalStartWait{250};
  // Where the user grants the permission that was refused.
  static constexpr const char* cAutomationSettings =
      "System Settings \u203a Privacy & Security \u203a Automation";
  struct TPermissionAnswer {
    bool Granted = false;
    // Why not, for the user; empty when granted.
    std::string Reason;
  };
  // What an answer of the system means for the user.
  static TPermissionAnswer PermissionAnswer(OV::TOSStatus AStatus);
  // Why a refused Automation permission stops the start, and where to grant it.
  static std::string AutomationRefusedText();
  // The system's answer to the question (the Mac's AEDeterminePermissionToAutomateTarget; granted
  // where there is no such guard), and the wait between two questions; tests replace both, empty
  // functions bring the program's own back.
  using TPermissionAsker = std::function<OV::TOSStatus()>;
  using TPermissionWait = std::function<void()>;
  static void SetPermissionSeams(TPermissionAsker AAsker, TPermissionWait AWait);
  // The script that has the Mac's Terminal run the server. Terminal hands the text to a shell,
  // so each argument is quoted for that shell, and the whole for the script's string.
  static std::string TerminalScript(const std::string& AAppPath, int APort);
  // AText as one word of a POSIX shell, whatever it holds.
  static std::string ShellQuote(const std::string& AText);

private:
  TPAServerRunner();

  std::unique_ptr<OV::TRunProcess> FRunProcess;
  std::mutex FLock;
  std::string FServerPath;
  std::string FPermissionRefusal;

  static TPermissionAnswer AskPermission();

  void RunProcessProcessOutputHandler(OV::TBaseRunProcess* ASender, const std::string& AOutput);
  void ServerIsRunning(const std::string& AServerPath);
};

// The process-wide runner, made on first use.
std::shared_ptr<IPAServerRunner> PAServerRunner();
// Replaces the process-wide runner (tests); null brings the program's own back on next use.
void SetPAServerRunner(std::shared_ptr<IPAServerRunner> ARunner);

} // namespace Tavro
