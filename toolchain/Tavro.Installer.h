#pragma once

#include <string>

namespace Tavro {

// Installer packages of macOS apps, made with pkgbuild. The "Create Installer" job: the package
// is signed, notarized and stapled afterwards through TALTool when asked.
class TInstaller {
public:
  // "<folder>/<app name>.pkg" for the bundle AAppPath ("/Out/My.pkg" for "/Apps/My.app").
  static std::string PackageFileName(const std::string& AAppPath, const std::string& AFolder);
  // pkgbuild's parameters: the bundle as the root, installed as "<destination>/<app name>",
  // with the identifier and version given, written to APackage.
  static std::string PkgBuildParams(const std::string& AAppPath, const std::string& ADestination,
                                    const std::string& AIdentifier, const std::string& AVersion,
                                    const std::string& APackage);
  // Runs pkgbuild (logged before it runs); its exit status, AOutput its output. A failure is
  // logged as "Package generation failed: " and the output.
  static int GeneratePkg(const std::string& AAppPath, const std::string& ADestination,
                         const std::string& AIdentifier, const std::string& AVersion,
                         const std::string& APackage, std::string& AOutput);
};

} // namespace Tavro
