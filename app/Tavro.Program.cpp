#include "Tavro.Program.h"

#include "OV.Exceptions.h"
#include "OV.FileDescriptor.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.OSLog.h"
#include "OV.RunProcess.h"
#include "OV.ThreadPool.h"
#include "Tavro.CommandLine.h"
#include "Tavro.Config.h"
#include "Tavro.Headless.h"
#include "Tavro.Logger.h"
#include "Tavro.SingleInstance.h"
#include "Tavro.Web.h"
#include "Tavro.WebAction.ALTool.h"
#include "Tavro.WebAction.Profiles.h"
#include "Tavro.WebAction.System.h"
#include "Tavro.WebAction.Xcode.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace Tavro {

namespace {

void PrintHelp(const char* AProgram, const TProgramKind& AKind) {
  std::printf(
      "Usage: %s [options]\n"
      "       %s <command> [arguments]\n"
      "\n"
      "%s"
      "One copy runs per user: a second start says \"Tavro is already running\n"
      "(process N)\" and exits with status 1. The headless service exits with\n"
      "status 75 when it cannot listen (its port is taken), and with status 78\n"
      "when a settings file is there but cannot be read (it says which and why).\n"
      "\n"
      "Options:\n"
      "  --headless   %s\n"
      "  --version    print the version text and exit\n"
      "  --help       print this help and exit\n"
      "\n"
      "%s"
      "\n"
      "Who is served (options.json, or the Network section of the Options window):\n"
      "  \"bindAddress\"     address to listen on: \"0.0.0.0\" (default, every IPv4\n"
      "                    address), \"::\" (IPv6 too) or \"127.0.0.1\" (this machine only,\n"
      "                    for an IDE coming through an SSH tunnel)\n"
      "  \"allowedClients\"  address ranges served, such as [\"192.168.1.0/24\",\n"
      "                    \"fd00::/8\"]; others get 403. Empty (default) serves everyone;\n"
      "                    127.0.0.1 and ::1 are always served\n"
      "  \"allowedHosts\"    host names a request may name besides IP addresses,\n"
      "                    localhost and this machine's name; others get 403.\n"
      "                    [\"*\"] allows any\n"
      "  \"accessToken\"     when set, every request but GET /ping must carry the header\n"
      "                    \"Authorization: Bearer <token>\"; others get 401\n",
      AProgram, AProgram, AKind.Description, AKind.HeadlessOption,
      TCommandLine::Overview().c_str());
}

// Under a service manager that hands standard error to the journal, the log goes there alone;
// otherwise to the system log and, for whoever started the program, to standard error.
void MirrorSystemLogToStandardError() {
  if (OV::TPlatformOSLog::StandardErrorIsJournal()) {
    OV::TPlatformOSLog::UseJournalStream();
    return;
  }
  OV::TPlatformOSLog::SetMirror([](const std::string& ALine) { std::cerr << ALine << '\n'; });
}

// Every endpoint group registers its routes here, once, before any listener starts.
void ConfigureRouter() {
  TTavroWeb::Configure();
  TWebActionALToolConfig::Configure();
  TWebActionProfilesConfig::Configure();
  TWebActionSystemConfig::Configure();
  TWebActionXcodeConfig::Configure();
}

} // namespace

int TProgram::Main(int argc, char* argv[], const TProgramKind& AKind) {
  // Sub-commands run beside a running service: no single-instance lock, no log mirror (their
  // progress goes to standard error on its own).
  if (argc > 1 && TCommandLine::IsCommand(argv[1])) {
    OV::UseInstalledToolRoot(OV::Platform::ExecutablePath());
    const int ExitCode = TCommandLine::Run(argc, argv);
    // The pools' threads end before the program does, and what they hold ends with them
    // (OpenSSL keeps state per thread that profile decoding made).
    OV::TThreadPool::JoinAll();
    return ExitCode;
  }
  bool HeadlessAsked = false;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--version") {
      std::printf("%s\n", TTavroConfig::GetAppVersion().c_str());
      return 0;
    }
    if (Arg == "--help" || Arg == "-h") {
      // The program's own name, not the path it was started by (the manual page is made from this).
      PrintHelp(std::filesystem::path(argv[0]).filename().c_str(), AKind);
      return 0;
    }
    if (Arg != "--headless") {
      std::fprintf(stderr, "%s: unknown %s %s\n", argv[0],
                   Arg.rfind('-', 0) == 0 ? "option" : "command", Arg.c_str());
      std::fprintf(stderr, "Usage: %s [--headless] | <command> [arguments] (see \"%s --help\")\n",
                   argv[0], argv[0]);
      return 2;
    }
    HeadlessAsked = true;
  }
  MirrorSystemLogToStandardError();
  OV::TDescriptorHelper::RaiseDescriptorLimit();
  OV::UseInstalledToolRoot(OV::Platform::ExecutablePath());
  // Before anything reads or writes the settings: a second copy must leave them alone.
  TSingleInstance Instance;
  if (!Instance.Acquire())
    return AKind.AlreadyRunningExitCode;
  OV::ExceptionManager();
  ConfigureRouter();
  return AKind.Run(HeadlessAsked, argc, argv);
}

} // namespace Tavro
