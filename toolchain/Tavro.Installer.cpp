#include "Tavro.Installer.h"

#include "OV.RunProcess.h"
#include "Tavro.Logger.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

constexpr const char* cPkgBuild = "/usr/bin/pkgbuild";

std::string BundleName(const std::string& AAppPath) {
  std::string Path = AAppPath;
  while (Path.size() > 1 && Path.back() == '/')
    Path.pop_back();
  return fs::path(Path).filename().string();
}

} // namespace

std::string TInstaller::PackageFileName(const std::string& AAppPath, const std::string& AFolder) {
  return (fs::path(AFolder) / fs::path(BundleName(AAppPath)).replace_extension(".pkg")).string();
}

std::string TInstaller::PkgBuildParams(const std::string& AAppPath, const std::string& ADestination,
                                       const std::string& AIdentifier, const std::string& AVersion,
                                       const std::string& APackage) {
  return "--root " + OV::QuoteParam(AAppPath) + " --install-location " +
         OV::QuoteParam((fs::path(ADestination) / BundleName(AAppPath)).string()) +
         " --identifier " + OV::QuoteParam(AIdentifier) + " --version " + OV::QuoteParam(AVersion) +
         " " + OV::QuoteParam(APackage);
}

int TInstaller::GeneratePkg(const std::string& AAppPath, const std::string& ADestination,
                            const std::string& AIdentifier, const std::string& AVersion,
                            const std::string& APackage, std::string& AOutput) {
  const std::string Params =
      PkgBuildParams(AAppPath, ADestination, AIdentifier, AVersion, APackage);
  TLogger::LogCmd(cPkgBuild, Params);
  const int ExitCode = OV::TRunProcessSync::Run(
      cPkgBuild, Params, AOutput,
      OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Minutes)});
  if (ExitCode != 0)
    TLogger::Log("Package generation failed: " + AOutput);
  return ExitCode;
}

} // namespace Tavro
