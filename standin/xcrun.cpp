// Stands in for xcrun, which runs a developer sub-tool by name: "xcrun <sub-tool> <arguments>".
// Each sub-tool that has a counterpart on this platform has a line in cSubTools; for every other
// one the answer is "xcrun is not available on this platform" on standard error and exit code 1.
// To give another sub-tool a stand-in, write its function and add its line to the table.
//
//   devicectl device install app --device <id> <app>        installs with ideviceinstaller and
//                                                           reports the installed location as
//                                                           "installationURL: file://<path>/"
//   devicectl device process launch --device <id> <app>     starts the app (given by that
//                                                           location or by bundle identifier)
//                                                           with idevicedebug and leaves it
//                                                           running
//
// Both need libimobiledevice's tools; without them they say they are not available.
#include "developer_folder.h"

#include "OV.Libplist.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using TArgs = std::vector<std::string>;

int NotAvailable() {
  std::fprintf(stderr, "xcrun is not available on this platform\n");
  return 1;
}

int Fail(const std::string& AMessage) {
  std::fprintf(stderr, "devicectl: %s\n", AMessage.c_str());
  return 1;
}

int MissingTool(const std::string& ACommand, const std::string& ATool) {
  std::fprintf(stderr, "%s is not available on this platform (%s is not installed)\n",
               ACommand.c_str(), ATool.c_str());
  return 1;
}

// The program's path on PATH; empty when it is not there.
std::string FindProgram(const std::string& AName) {
  const char* Path = std::getenv("PATH");
  std::string Folders = Path ? Path : "";
  for (size_t Start = 0; Start <= Folders.size();) {
    size_t End = Folders.find(':', Start);
    if (End == std::string::npos)
      End = Folders.size();
    const std::string Folder = Folders.substr(Start, End - Start);
    const std::string Candidate = (Folder.empty() ? "." : Folder) + "/" + AName;
    if (::access(Candidate.c_str(), X_OK) == 0)
      return Candidate;
    Start = End + 1;
  }
  return "";
}

std::vector<char*> Argv(const std::string& AProgram, TArgs& AArgs) {
  std::vector<char*> Argv{const_cast<char*>(AProgram.c_str())};
  for (std::string& Arg : AArgs)
    Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  return Argv;
}

// Runs AProgram and waits; its standard output goes to ACapture when given, else to our standard
// error, so that our own standard output holds only our report. -1 when it could not run.
int Run(const std::string& AProgram, TArgs AArgs, std::string* ACapture = nullptr) {
  int Pipe[2] = {-1, -1};
  if (ACapture && ::pipe(Pipe) != 0)
    return -1;
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  if (ACapture) {
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
  } else {
    posix_spawn_file_actions_adddup2(&Actions, STDERR_FILENO, STDOUT_FILENO);
  }
  pid_t Child = 0;
  const auto Arguments = Argv(AProgram, AArgs);
  const int Spawned =
      posix_spawn(&Child, AProgram.c_str(), &Actions, nullptr, Arguments.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (ACapture) {
    ::close(Pipe[1]);
    char Buffer[4096];
    for (ssize_t Read; (Read = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
      ACapture->append(Buffer, static_cast<size_t>(Read));
    ::close(Pipe[0]);
  }
  if (Spawned != 0)
    return -1;
  int Status = 0;
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// Starts AProgram on its own, detached from our output, and leaves it running: the debugger
// stays attached to the app for as long as the app runs. A start that fails at once (no such
// device, no such app) is reported; one still running after a moment counts as started.
bool StartDetached(const std::string& AProgram, TArgs AArgs, std::string& AError) {
  const auto Arguments = Argv(AProgram, AArgs);
  const pid_t Child = ::fork();
  if (Child < 0) {
    AError = std::strerror(errno);
    return false;
  }
  if (Child == 0) {
    ::setsid();
    const int Null = ::open("/dev/null", O_RDWR);
    // Whoever runs us reads our output until every writer has closed it, so the debugger,
    // which outlives us, must not hold it.
    for (const int Fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      ::dup2(Null, Fd);
    ::execv(AProgram.c_str(), Arguments.data());
    ::_exit(127);
  }
  for (int I = 0; I < 20; ++I) {
    int Status = 0;
    if (::waitpid(Child, &Status, WNOHANG) == Child) {
      if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0)
        return true;
      AError = AProgram + " ended with exit code " +
               std::to_string(WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status));
      return false;
    }
    ::usleep(50000);
  }
  return true;
}

std::string StringOf(plist_t ADict, const char* AKey) {
  const plist_t Node = plist_dict_get_item(ADict, AKey);
  if (!Node || plist_get_node_type(Node) != PLIST_STRING)
    return "";
  char* Text = nullptr;
  plist_get_string_val(Node, &Text);
  std::string Value = Text ? Text : "";
  std::free(Text);
  return Value;
}

std::string WithoutTrailingSlashes(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/')
    APath.pop_back();
  return APath;
}

struct TInstalledApp {
  std::string BundleID;
  std::string Path;
};

// The user apps installed on the device, as ideviceinstaller lists them.
std::vector<TInstalledApp> InstalledApps(const std::string& AInstaller, const std::string& AID) {
  std::string Listing;
  std::vector<TInstalledApp> Apps;
  if (Run(AInstaller, {"-u", AID, "-l", "-o", "xml"}, &Listing) != 0 || Listing.empty())
    return Apps;
  plist_t Root = nullptr;
  Root = OV::Libplist::FromMemory(Listing);
  if (!Root)
    return Apps;
  if (plist_get_node_type(Root) == PLIST_ARRAY)
    for (uint32_t I = 0; I < plist_array_get_size(Root); ++I) {
      const plist_t App = plist_array_get_item(Root, I);
      if (plist_get_node_type(App) == PLIST_DICT)
        Apps.push_back({StringOf(App, "CFBundleIdentifier"), StringOf(App, "Path")});
    }
  plist_free(Root);
  return Apps;
}

// "--device <id>" and one operand after the sub-command's words; false for anything else.
bool ReadDeviceAndOperand(const TArgs& AArgs, size_t AFrom, std::string& AID,
                          std::string& AOperand) {
  std::vector<std::string> Operands;
  for (size_t I = AFrom; I < AArgs.size(); ++I) {
    if ((AArgs[I] == "--device" || AArgs[I] == "-d") && I + 1 < AArgs.size())
      AID = AArgs[++I];
    else if (!AArgs[I].empty() && AArgs[I][0] == '-')
      return false;
    else
      Operands.push_back(AArgs[I]);
  }
  if (AID.empty() || Operands.size() != 1)
    return false;
  AOperand = Operands[0];
  return true;
}

int InstallApp(const std::string& AID, const std::string& AApp) {
  const std::string Installer = FindProgram("ideviceinstaller");
  if (Installer.empty())
    return MissingTool("devicectl device install app", "ideviceinstaller");
  if (Run(Installer, {"-u", AID, "-i", AApp}) != 0)
    return Fail("installing " + AApp + " on " + AID + " failed");
  const std::string BundleID =
      Standin::ReadStrings(WithoutTrailingSlashes(AApp) + "/Info.plist")["CFBundleIdentifier"];
  std::printf("App installed:\n");
  if (BundleID.empty())
    return 0;
  std::printf("\xe2\x80\xa2 bundleID: %s\n", BundleID.c_str());
  for (const TInstalledApp& App : InstalledApps(Installer, AID))
    if (App.BundleID == BundleID && !App.Path.empty()) {
      std::printf("\xe2\x80\xa2 installationURL: file://%s/\n",
                  WithoutTrailingSlashes(App.Path).c_str());
      break;
    }
  return 0;
}

// The bundle identifier of the app installed at an installation URL.
std::optional<std::string> BundleIDAt(const std::string& AInstaller, const std::string& AID,
                                      const std::string& AURL) {
  const std::string Path = WithoutTrailingSlashes(AURL.substr(std::strlen("file://")));
  for (const TInstalledApp& App : InstalledApps(AInstaller, AID))
    if (WithoutTrailingSlashes(App.Path) == Path)
      return App.BundleID;
  return std::nullopt;
}

int LaunchApp(const std::string& AID, const std::string& AApp) {
  const std::string Debugger = FindProgram("idevicedebug");
  if (Debugger.empty())
    return MissingTool("devicectl device process launch", "idevicedebug");
  std::string BundleID = AApp;
  if (AApp.rfind("file://", 0) == 0) {
    const std::string Installer = FindProgram("ideviceinstaller");
    if (Installer.empty())
      return MissingTool("devicectl device process launch", "ideviceinstaller");
    const auto Found = BundleIDAt(Installer, AID, AApp);
    if (!Found)
      return Fail("no app is installed at " + AApp + " on " + AID);
    BundleID = *Found;
  }
  std::string Error;
  if (!StartDetached(Debugger, {"-u", AID, "run", BundleID}, Error))
    return Fail("launching " + BundleID + " on " + AID + " failed: " + Error);
  std::printf("Launched application with %s bundle identifier.\n", BundleID.c_str());
  return 0;
}

int DeviceCtl(const TArgs& AArgs) {
  std::string ID, Operand;
  const auto Starts = [&](const TArgs& AWords) {
    return AArgs.size() >= AWords.size() && std::equal(AWords.begin(), AWords.end(), AArgs.begin());
  };
  if (Starts({"device", "install", "app"}) && ReadDeviceAndOperand(AArgs, 3, ID, Operand))
    return InstallApp(ID, Operand);
  if (Starts({"device", "process", "launch"}) && ReadDeviceAndOperand(AArgs, 3, ID, Operand))
    return LaunchApp(ID, Operand);
  std::string Command = "devicectl";
  for (size_t I = 0; I < AArgs.size() && I < 3; ++I)
    Command += " " + AArgs[I];
  std::fprintf(stderr, "%s is not available on this platform\n", Command.c_str());
  return 1;
}

struct TSubTool {
  const char* Name;
  int (*Run)(const TArgs& AArgs);
};

const TSubTool cSubTools[] = {
    {"devicectl", DeviceCtl},
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return NotAvailable();
  for (const TSubTool& SubTool : cSubTools)
    if (std::strcmp(argv[1], SubTool.Name) == 0)
      return SubTool.Run(TArgs(argv + 2, argv + argc));
  return NotAvailable();
}
