#pragma once

#include "OV.FileDescriptor.h"
#include "OV.Json.h"
#include "Tavro.Web.h"

#include <functional>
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
  // The WorkspacePath string of a DerivedData project's info.plist (XML or binary); empty when
  // the file cannot be read or holds no such string.
  static std::string GetProjectFileName(const std::string& AFileName);
};

// POST /system/extensionfiles {"extensions":[folders]}: each folder as a compressed zip archive.
class TExtensionFilesAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;

  // Only app extensions that Xcode built are served: ".appex" folders inside DerivedData. The
  // folder is opened here, once, on its resolved path and without following any link, and is
  // read through this descriptor afterwards, never by name again: swapping the folder or one of
  // its parents for a link once it was checked changes nothing that is packed. Empty when the
  // folder is not served (ARefusal then says why) or not there.
  static OV::TFileDescriptor OpenServableExtension(const std::string& AFolder,
                                                   std::string& ARefusal);
  // The opened folder's files as a zip archive, deflated as a zlib stream: the compressed-text
  // encoding before its Base64 step, which the answer's writer does in place. AFolder names the
  // archive and the log lines.
  static std::string PackExtension(const std::string& AFolder, const OV::TFileDescriptor& AOpened);
  // AHandler runs with each folder after it was opened and checked, just before it is packed;
  // nothing runs by default. That gap is where a folder could be swapped for a link, and tests
  // make the swap happen there. Set it only while no request runs.
  static void SetCheckedHandler(std::function<void(const std::string& AFolder)> AHandler);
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
