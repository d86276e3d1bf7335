#pragma once

#include "NB.Middleware.JSON.h"
#include "OV.Json.h"

#include <string>

namespace Tavro {

// Base of every endpoint: reads the JSON request and answers with the envelope
// {"StatusCode":…,"StatusText"|"Results":…}. The HTTP status of an envelope answer stays 200
// and the JSON middleware supplies its content type.
class TTavroWebAction : public NB::TJSONWebAction {
public:
  static void SetResponse(NB::TWebResponse& AResponse, int AStatusCode,
                          const std::string& AStatusText);
  static void OKResponse(NB::TWebResponse& AResponse, const std::string& AStatusText);
  static void OKResponse(NB::TWebResponse& AResponse, const char* AStatusText);
  static void OKResponse(NB::TWebResponse& AResponse, OV::TJSON AValue);
};

// GET /ping: the version text.
class TPingAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// The service's own router set-up. Endpoint groups follow the same pattern: one class with a
// static Configure that registers its routes, called once at start, before the listener starts.
class TTavroWeb {
public:
  static void Configure();
};

} // namespace Tavro
