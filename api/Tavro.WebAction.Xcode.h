#pragma once

#include "OV.Json.h"
#include "Tavro.API.h"
#include "Tavro.Web.h"

namespace Tavro {

// POST /xcode/frameworks {"sdk"}: the frameworks of one SDK of the active Xcode.
class TFrameworksAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// POST /xcode/notifylaunch {target}: installs and launches the app on its device; always
// answers success, whatever happened.
class TNotifyLaunchAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// GET /xcode/sdks: the SDK folder names of the active Xcode.
class TSDKsAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// GET /xcode/sdkinfo: the Xcode version and build and every SDK xcodebuild reports.
class TSDKInfoAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// POST /xcode/deployios {target}: archives the app into an .ipa (build kinds 0 and 1) or
// installs it on the device (2).
class TDeployIOSAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

class TWebActionXcodeConfig {
public:
  static void Configure();
};

} // namespace Tavro
