#pragma once

#include "OV.Json.h"
#include "Tavro.Web.h"

#include <string>
#include <vector>

namespace Tavro {

// GET /system/devices: the attached iOS devices with their lock state.
class TDevicesAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// GET /system/extensionnames: "<workspace>|<extension folder>|<time>" of every app extension
// that Xcode built and has not embedded in an app.
class TExtensionNamesAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;

  // ~/Library/Developer/Xcode/DerivedData.
  static std::string GetDerivedDataPath();
  // Raises EDirectoryNotFoundException when DerivedData, or the Build folder of a project that
  // names its workspace, is missing.
  static std::vector<std::string> ListExtensions();
  // The WorkspacePath of a DerivedData project's info.plist, read as text; empty when none.
  static std::string GetProjectFileName(const std::string& AFileName);
};

// POST /system/extensionfiles {"extensions":[folders]}: each folder as a compressed zip archive.
class TExtensionFilesAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;

  // Only app extensions that Xcode built are served: ".appex" folders inside DerivedData.
  static bool IsServableExtension(const std::string& AFolder);
  // The folder's files as a zip archive in the compressed-text encoding.
  static std::string PackExtension(const std::string& AFolder);
};

// POST /system/showapp {"user","profile","filename"}: reveals the app in the file manager.
class TShowAppAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

class TWebActionSystemConfig {
public:
  static void Configure();
};

} // namespace Tavro
