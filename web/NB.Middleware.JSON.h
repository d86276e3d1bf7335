#pragma once

#include "NB.Nimbo.h"
#include "OV.Json.h"

namespace NB {

class IJSONMiddleware {
public:
  virtual ~IJSONMiddleware() = default;
  // The JSON parsed from the body of the request being handled on the calling thread; null for
  // a GET or HEAD, for a body that is not JSON, and outside a request.
  virtual const OV::TJSON* GetRequestJSON() = 0;
};

// Checks and parses the body of every request other than GET and HEAD. The parsed body belongs
// to the request (it is kept in the request's context), so concurrent requests never share it.
class TJSONMiddleware : public TCustomWebMiddleware, public IJSONMiddleware {
public:
  static constexpr const char* cJSONContentType = "application/json";

  void HandleRequest(TWebRequest& ARequest) override;
  void HandleResponse(TWebResponse& AResponse) override;
  const OV::TJSON* GetRequestJSON() override;
};

// Base of the actions that take a JSON body: the router's JSON middleware hands it over.
class TJSONWebAction : public TCustomWebAction {
public:
  void HandleRequest(TWebRequest& ARequest, TWebResponse& AResponse) override;
  // AJSON is the parsed body or null; it stays the middleware's.
  virtual void HandleJSONRequest(const OV::TJSON* AJSON, TWebRequest& ARequest,
                                 TWebResponse& AResponse);
};

} // namespace NB
