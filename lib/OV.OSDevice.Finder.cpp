// The Mac's side of the operating-system queries: files are revealed in the Finder by
// "/usr/bin/open -R", the login name is the POSIX one.
#include "OV.OSDevice.h"

#include "OV.OSLog.h"
#include "OV.RunProcess.h"

#include <filesystem>

namespace OV::Platform {

namespace {

constexpr const char* cOpen = "/usr/bin/open";

// One argument per file, each absolute: a name that began with "-" would be read as an option.
std::string RevealParams(const std::vector<std::string>& AFiles) {
  std::string Params = "-R";
  for (const std::string& File : AFiles) {
    std::error_code Ec;
    const std::filesystem::path Absolute = std::filesystem::absolute(File, Ec);
    Params += " " + QuoteParam(Ec ? File : Absolute.lexically_normal().string());
  }
  return Params;
}

} // namespace

void RevealFiles(const std::vector<std::string>& AFiles) {
  std::string Output;
  const int ExitCode = TRunProcessSync::Run(
      cOpen, RevealParams(AFiles), Output, TRunOptions{.Deadline = ToolDeadline(TToolTime::Short)});
  if (ExitCode == 0)
    return;
  while (!Output.empty() && (Output.back() == '\n' || Output.back() == '\r'))
    Output.pop_back();
  TOSLog::d("open -R failed with exit code: %d - %s", ExitCode, Output.c_str());
}

} // namespace OV::Platform
