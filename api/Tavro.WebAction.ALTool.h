#pragma once

#include "Tavro.Web.h"

namespace Tavro {

// POST /altool/uploadipa: uploads an app of the PAServer scratch folder to App Store Connect.
// Answers 0 when uploaded, 901 when the app is missing or the reference is refused, 902 with
// "<result>: <message>" when the upload failed.
class TUploadAppAction : public TTavroWebAction {
public:
  static constexpr int cAppMissing = 901;
  static constexpr int cUploadFailed = 902;

  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

class TWebActionALToolConfig {
public:
  static void Configure();
};

} // namespace Tavro
