#include "OV.Exceptions.h"
#include "OV.OSLog.h"
#include "Tavro.Config.h"
#include "Tavro.Headless.h"
#include "Tavro.Web.h"
#include "Tavro.WebAction.Profiles.h"
#include "Tavro.WebAction.System.h"
#include "Tavro.WebAction.Xcode.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void PrintHelp(const char* AProgram) {
  std::printf("Usage: %s [options]\n"
              "\n"
              "Tavro serves the remote IDE over HTTP and offers the build host's desktop tools.\n"
              "\n"
              "Options:\n"
              "  --headless   run the service without any window\n"
              "  --version    print the version text and exit\n"
              "  --help       print this help and exit\n",
              AProgram);
}

void MirrorSystemLogToStandardError() {
  OV::TPlatformOSLog::SetMirror([](const std::string& ALine) { std::cerr << ALine << '\n'; });
}

// Every endpoint group registers its routes here, once, before any listener starts.
void ConfigureRouter() {
  Tavro::TTavroWeb::Configure();
  Tavro::TWebActionProfilesConfig::Configure();
  Tavro::TWebActionSystemConfig::Configure();
  Tavro::TWebActionXcodeConfig::Configure();
}

// The one place that picks the desktop or the headless program. No desktop UI is built in yet,
// so every run is headless for now; the desktop joins here for runs without --headless.
int RunProgram(bool AHeadlessAsked, int argc, char* argv[]) {
  (void)AHeadlessAsked;
  return Tavro::THeadless::Run(argc, argv);
}

} // namespace

int main(int argc, char* argv[]) {
  bool HeadlessAsked = false;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--version") {
      std::printf("%s\n", Tavro::TTavroConfig::GetAppVersion().c_str());
      return 0;
    }
    if (Arg == "--help" || Arg == "-h") {
      PrintHelp(argv[0]);
      return 0;
    }
    if (Arg != "--headless") {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], Arg.c_str());
      PrintHelp(argv[0]);
      return 2;
    }
    HeadlessAsked = true;
  }
  OV::ExceptionManager();
  MirrorSystemLogToStandardError();
  ConfigureRouter();
  return RunProgram(HeadlessAsked, argc, argv);
}
