#pragma once

#include "Tavro.API.h"
#include "Tavro.AppReference.h"

#include <functional>
#include <string>
#include <vector>

namespace Tavro {

enum class TDeployResult : uint8_t {
  Success,
  FileMissing,
  InvalidProfile,
  InvalidTemplate,
  Failed
};

// Turns an iOS app bundle built and signed elsewhere into an installation on a device or an
// .ipa beside the bundle, re-signing each app extension with its own profile's entitlements
// first. Stateless; each operation blocks its caller while the tools run and reports through its
// result and one output text (messages joined with CR LF). Only one operation at a time works on
// a bundle: a second one is refused (Failed) while the first runs, since both would use the same
// working folder.
class TDeployer {
public:
  // BuildKind 0 or 1 archives, 2 installs; anything else is Failed with "Unknown build type".
  // Every file the operation removes, copies, writes or hands a tool lies inside AConfinement, a
  // folder path without links (resolved): the folder is opened once and everything below it is
  // reached through its descriptor, never through a link; a path given to a tool is resolved and
  // checked to name what the descriptor reaches right before the tool runs. An empty AConfinement
  // is the folder that holds the bundle, resolved. An extension, framework or profile of the
  // bundle that is a symbolic link is refused (Failed) before any tool runs on it, as is a bundle
  // that leads outside AConfinement or anything swapped for a link while the operation runs.
  static TDeployResult DeployIOS(const TTargetInfo& ATargetInfo, std::string& AOutput,
                                 const std::string& AConfinement = "");
  // DeployIOS of the bundle ABundle names, confined to its scratch folder.
  static TDeployResult DeployIOS(const TAppReference& ABundle, const std::string& ADeviceID,
                                 int ABuildKind, std::string& AOutput);
  // Whether DeployIOS does anything for ABuildKind.
  static bool IsKnownBuildKind(int ABuildKind);
  // Installs the bundle ATargetInfo.FileName on the device ATargetInfo.DeviceID (re-signing
  // its extensions in place). A device identifier that is not letters, digits and "-" is
  // refused (Failed) before anything runs.
  static TDeployResult InstallIOS(const TTargetInfo& ATargetInfo, std::string& AOutput,
                                  const std::string& AConfinement = "");
  // Exports "<bundle name>.ipa" into the bundle's folder through an archive folder beside the
  // bundle, removed at the end.
  static TDeployResult ArchiveIPA(const TTargetInfo& ATargetInfo, std::string& AOutput,
                                  const std::string& AConfinement = "");
  // Re-signs the extension that holds AProfile's file with the identity of the profile's first
  // certificate and the entitlements file the profile was decoded with. AFolder is not used.
  static bool CodeSignPlugin(const std::string& AFolder, const TProfile& AProfile,
                             std::string& AOutput);

  // The ".appex" folders directly inside the bundle's "Plugins" folder (whose name, like the
  // extensions', is matched without regard to case, as the Mac's file system does), in name
  // order; none when there is no such folder.
  static std::vector<std::string> GetPluginFolders(const std::string& ABundle);
  // The export method for an app profile of AKind: the names of Xcode 15.3 and later, or the
  // older ones when AXcodeVersion (the report of "xcodebuild -version") names an older Xcode. A
  // report that names no version gives the newer names.
  static std::string ExportMethod(TProfileKind AKind, const std::string& AXcodeVersion);
  // The kind of certificate an export must sign with: the text before ": " of the profile's first
  // certificate ("Apple Development", "iPhone Distribution"), or "Apple Distribution" when the
  // profile names none.
  static std::string SigningCertificate(const TProfile& AProfile);
  // APath with its extension replaced by AExtension (added when it has none).
  static std::string ChangeFileExt(const std::string& APath, const std::string& AExtension);

  // For tests only: AHook is called with the name of each step ("checked", "remove", "copy",
  // "decode", "entitlements", "sign", "export", "install") right before it acts, after what it acts
  // on has been checked, so that a test can change the file system in that gap. Empty to remove it.
  static void SetStepHookForTests(std::function<void(const std::string& AStep)> AHook);
};

} // namespace Tavro
