/*
 * Parses a JSON body once, before the route runs, and hands it to the action through the request's
 * context. HandleRequest stores the value under the middleware's own pointer, GetRequestJSON looks
 * it up there for TJSONWebAction, and HandleResponse drops it. A body refused here sets a failing
 * status, which keeps the router from choosing a route.
 */
#include "NB.Middleware.JSON.h"

#include "OV.SysUtils.h"

namespace NB {

namespace {

// The media type of a Content-Type value: what precedes its parameters, without blanks around.
std::string MediaTypeOf(const std::string& AContentType) {
  // Without a semicolon find gives npos and substr takes the whole value; "application/json;
  // charset=utf-8" gives "application/json".
  return OV::Trim(AContentType.substr(0, AContentType.find(';')));
}

} // namespace

void TJSONMiddleware::HandleRequest(TWebRequest& ARequest) {
  const TMethodType Method = TWebRequestHelper::GetMethodType(ARequest);
  if (Method == TMethodType::mtGet || Method == TMethodType::mtHead)
    return;
  INimbo& Router = Nimbo();
  // Exactly this type: browsers send other types (text/plain; x=application/json) without asking.
  if (MediaTypeOf(ARequest.ContentType()) != cJSONContentType) {
    Router.Status(400, "Content-Type must be: application/json");
    return;
  }
  auto Parsed = std::make_shared<OV::TJSON>(OV::TJSONHelper::Parse(ARequest.Content()));
  if (Parsed->is_discarded()) {
    Router.Status(422, "Request does not contain JSON");
    return;
  }
  if (TRequestContext* Context = TRequestContext::Current())
    Context->Keep(this, std::move(Parsed));
}

void TJSONMiddleware::HandleResponse(TWebResponse& AResponse) {
  if (AResponse.ContentType.empty())
    AResponse.ContentType = cJSONContentType;
  if (TRequestContext* Context = TRequestContext::Current())
    Context->Forget(this);
}

const OV::TJSON* TJSONMiddleware::GetRequestJSON() {
  const TRequestContext* Context = TRequestContext::Current();
  if (!Context)
    return nullptr;
  // The pointer is valid only while the context keeps the value, that is until HandleResponse
  // forgets it.
  return static_cast<const OV::TJSON*>(Context->Find(this).get());
}

void TJSONWebAction::HandleRequest(TWebRequest& ARequest, TWebResponse& AResponse) {
  std::shared_ptr<IJSONMiddleware> JSONMiddleware;
  if (FindMiddleware(JSONMiddleware))
    HandleJSONRequest(JSONMiddleware->GetRequestJSON(), ARequest, AResponse);
}

void TJSONWebAction::HandleJSONRequest(const OV::TJSON*, TWebRequest&, TWebResponse&) {}

} // namespace NB
