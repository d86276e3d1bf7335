#include "OV.Exceptions.h"
#include "OV.OSLog.h"
#include "OV.SysUtils.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"

#include <cstdio>
#include <cstring>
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

} // namespace

int main(int argc, char* argv[]) {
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
  }
  OV::ExceptionManager();
  MirrorSystemLogToStandardError();
  try {
    Tavro::TLogger::Log(Tavro::TTavroConfig::GetAppVersion());
    Tavro::TTavroConfig::GetCurrent();
  } catch (const std::exception& E) {
    Tavro::TLogger::Log(OV::ExceptionClassName(E) + ": " + E.what(), Tavro::TLogLevel::Error);
    return 1;
  }
  return 0;
}
