/*
 * Takes a request from admission to answer. HandleRequest opens a request context, lets Admits
 * refuse the client, lets HandleCORS end a preflight, and then RunPipeline passes the request
 * through the middleware, at most one route, and the middleware again. Along the way middleware
 * and actions report failure by setting the context's status, and HandleError turns a status
 * outside 200 to 299 into the response at the end. Routes, middleware and log listeners are read
 * without a lock, so they must be registered before requests arrive; the switches and the
 * authorization hook may change while requests run.
 */
#include "NB.Nimbo.h"

#include "NB.LogMask.h"
#include "OV.SysUtils.h"

#include <algorithm>
#include <random>

namespace NB {

namespace {

constexpr TMethodType cNamedMethods[] = {TMethodType::mtGet,    TMethodType::mtPut,
                                         TMethodType::mtPost,   TMethodType::mtHead,
                                         TMethodType::mtDelete, TMethodType::mtPatch};

bool IsSuccessCode(int ACode) {
  return ACode >= 200 && ACode <= 299;
}

// A path ending in "*" matches every path that starts with what precedes the asterisks.
bool PathMatches(const std::string& ARoutePath, const std::string& APathInfo) {
  if (ARoutePath.empty() || ARoutePath.back() != '*')
    return APathInfo == ARoutePath;
  const size_t PrefixEnd = ARoutePath.find_last_not_of('*');
  const size_t PrefixLength = PrefixEnd == std::string::npos ? 0 : PrefixEnd + 1;
  return APathInfo.compare(0, PrefixLength, ARoutePath, 0, PrefixLength) == 0;
}

// "<method> <path>" of a refused request for the log; both come from the client.
std::string RequestLine(const TWebRequest& ARequest) {
  return TLogMask::Cut(ARequest.Method()) + " " + TLogMask::Cut(ARequest.PathInfo());
}

} // namespace

void TCustomWebAction::HandleRequest(TWebRequest&, TWebResponse&) {}

INimbo& TCustomWebAction::HandlingRouter() {
  // Inside a request the context names the router that is serving it, which need not be the one
  // Nimbo() returns.
  if (const TRequestContext* Context = TRequestContext::Current())
    return Context->Router();
  return Nimbo();
}

void TCustomWebMiddleware::HandleRequest(TWebRequest&) {}

void TCustomWebMiddleware::HandleResponse(TWebResponse&) {}

TWebRoute::TWebRoute(TMethodTypes AMethods, const std::string& APath,
                     std::shared_ptr<IWebAction> AAction)
    : Action(std::move(AAction)), Methods(AMethods), Path(APath) {
  // Read from the member: AAction has been moved from by now and is null.
  IsHidden = Action->IsHidden();
  NeedsAuth = Action->NeedsAuth();
}

bool TWebRoute::Matches(const std::string& APathInfo, TMethodType AMethod) const {
  return PathMatches(Path, APathInfo) && Methods.Contains(AMethod);
}

std::string TWebRoute::Describe() const {
  return Path + " - " + TNimbo::MethodNames(Methods) + cAuthIndicator[NeedsAuth ? 1 : 0];
}

TNimbo::TNimbo() {
  // Registered first, so it wins over a later route that also matches GET /info.
  Route({TMethodType::mtGet}, "/info", std::make_shared<TNimboInfoAction>());
}

INimbo& TNimbo::AddLogListener(std::shared_ptr<IWebLogListener> AListener) {
  FLogListeners.push_back(std::move(AListener));
  return *this;
}

INimbo& TNimbo::Authorization(std::shared_ptr<IWebAuthorization> AHook) {
  FAuthorization.Store(std::move(AHook));
  return *this;
}

bool TNimbo::GetAllowCORS() {
  return FAllowCORS;
}

TLogOptions TNimbo::GetLogOptions() {
  return FLogOptions;
}

bool TNimbo::FindMiddleware(const TMiddlewareTest& ATest,
                            std::shared_ptr<IWebMiddleware>& AMiddleware) {
  for (const auto& Middleware : FMiddleware)
    if (ATest(*Middleware)) {
      AMiddleware = Middleware;
      return true;
    }
  return false;
}

void TNimbo::HandleRequest(TWebRequest& ARequest, TWebResponse& AResponse) {
  TRequestContext Context(*this);
  try {
    // A refused request never reaches HandleCORS, so its answer carries no CORS headers. An
    // exception leaves RunPipeline at once, skipping the HandleResponse calls still due.
    if (Admits(ARequest, AResponse, Context) && !HandleCORS(ARequest, AResponse))
      RunPipeline(ARequest, AResponse, Context);
  } catch (const std::exception& E) {
    AnswerEscapedException(ARequest, Context, OV::ExceptionClassName(E), E.what());
  } catch (...) {
    // Something thrown that is not an exception object: named as plainly as can be.
    AnswerEscapedException(ARequest, Context, "Exception", "Unknown exception");
  }
  // Only a failing status is copied to the response; on success the StatusCode the response
  // already holds stands.
  if (!IsSuccessCode(Context.StatusCode()))
    HandleError(AResponse, Context);
}

TWebAccess TNimbo::CheckClient(const std::string& ARemoteAddr) {
  const auto Hook = FAuthorization.Load();
  auto* Check = dynamic_cast<IWebAccessCheck*>(Hook.get());
  // True without a hook too, since a dynamic_cast of null gives null; a hook that does not
  // implement IWebAccessCheck refuses no client here.
  if (!Check)
    return TWebAccess::Served();
  const TWebAccess Access = Check->CheckClient(ARemoteAddr);
  if (!Access.IsServed())
    Log("Refused connection from " + ARemoteAddr + ": " + Access.Reason);
  return Access;
}

void TNimbo::AnswerEscapedException(TWebRequest& ARequest, TRequestContext& AContext,
                                    const std::string& AClassName, const std::string& AMessage) {
  LogException(AClassName, AMessage, "Handling request for " + ARequest.PathInfo());
  // Forced, so the failing request is logged even when the Requests option is off; LogException
  // still obeys the Exceptions option.
  LogRequest(ARequest, true, "");
  AContext.SetStatus(500, AClassName + ": " + AMessage);
}

bool TNimbo::Admits(TWebRequest& ARequest, TWebResponse& AResponse, TRequestContext& AContext) {
  if (IsRefusedByAccessCheck(ARequest, AResponse, AContext))
    return false;
  if (IsRefusedWebPageRequest(ARequest)) {
    RefuseWebPageRequest(ARequest, AContext);
    return false;
  }
  return true;
}

// Who may be served at all is settled before anything else reads the request, so that a refused
// client learns nothing from the middleware or the routes.
bool TNimbo::IsRefusedByAccessCheck(TWebRequest& ARequest, TWebResponse& AResponse,
                                    TRequestContext& AContext) {
  const auto Hook = FAuthorization.Load();
  auto* Check = dynamic_cast<IWebAccessCheck*>(Hook.get());
  if (!Check)
    return false;
  const TWebAccess Access = Check->CheckAccess(ARequest);
  if (Access.IsServed())
    return false;
  Log("Refused " + RequestLine(ARequest) + " from " + ARequest.RemoteAddr() + ": " + Access.Reason);
  if (!Access.Challenge.empty())
    AResponse.SetCustomHeader("WWW-Authenticate", Access.Challenge);
  // The code must lie outside 200 to 299, or HandleRequest would not put the refusal into the
  // response.
  AContext.SetStatus(Access.StatusCode, Access.Text);
  return true;
}

// Browsers send Origin with what a web page makes them send, and they send such POSTs without
// asking first when the content type is one a form could have. Unless the router is switched to
// serve web pages (AllowCORS), a request with an Origin comes from a page the user merely opened.
bool TNimbo::IsRefusedWebPageRequest(TWebRequest& ARequest) {
  return !FAllowCORS && !ARequest.GetFieldByName("Origin").empty();
}

void TNimbo::RefuseWebPageRequest(TWebRequest& ARequest, TRequestContext& AContext) {
  Log("Refused " + RequestLine(ARequest) + " from " + ARequest.RemoteAddr() +
      ": it was sent by a web page (Origin: " + TLogMask::Cut(ARequest.GetFieldByName("Origin")) +
      ")");
  AContext.SetStatus(403, cWebPageRefusedMessage);
}

// Answers whether the request is a preflight, which runs neither middleware nor route.
bool TNimbo::HandleCORS(TWebRequest& ARequest, TWebResponse& AResponse) {
  if (!FAllowCORS)
    return false;
  // Set before the preflight test because the browser also needs it on the answer to the actual
  // request.
  AResponse.SetCustomHeader("Access-Control-Allow-Origin", "*");
  const std::string RequestHeaders =
      OV::Trim(ARequest.GetFieldByName("Access-Control-Request-Headers"));
  if (RequestHeaders.empty())
    return false;
  AResponse.SetCustomHeader("Access-Control-Allow-Headers", RequestHeaders);
  return true;
}

void TNimbo::RunPipeline(TWebRequest& ARequest, TWebResponse& AResponse,
                         TRequestContext& AContext) {
  AContext.SetStatus(200, "");
  // A failing status does not end this loop: the remaining middleware still sees the request, and
  // the status is judged once after the last.
  for (const auto& Middleware : FMiddleware)
    Middleware->HandleRequest(ARequest);
  if (IsSuccessCode(AContext.StatusCode()))
    SelectRoute(ARequest, AResponse, AContext);
  // Runs in registration order, also after a refusal or when no route matched, so middleware can
  // release what it kept for the request.
  for (const auto& Middleware : FMiddleware)
    Middleware->HandleResponse(AResponse);
}

void TNimbo::SelectRoute(TWebRequest& ARequest, TWebResponse& AResponse,
                         TRequestContext& AContext) {
  const TMethodType Method = TWebRequestHelper::GetMethodType(ARequest);
  for (const auto& Route : FRoutes) {
    // The first match wins, so a specific path must be registered before an asterisk path that
    // covers it.
    if (!Route.Matches(ARequest.PathInfo(), Method))
      continue;
    // Logged before the authorization check, so a request answered with 401 appears too.
    LogRequest(ARequest, false, "");
    if (Route.NeedsAuth && !IsAuthorized(ARequest)) {
      AContext.SetStatus(401, "");
    } else {
      // Replaces any status text left by the middleware, so the action starts from a plain 200.
      AContext.SetStatus(200, "");
      Route.Action->HandleRequest(ARequest, AResponse);
    }
    return;
  }
  // Nothing can read the pending status during the walk, so the not-found text is only drawn when
  // no route matched.
  AContext.SetStatus(404, RandomPageNotFoundMessage());
}

bool TNimbo::IsAuthorized(TWebRequest& ARequest) {
  const auto Hook = FAuthorization.Load();
  return !Hook || Hook->IsAuthorized(ARequest);
}

void TNimbo::HandleError(TWebResponse& AResponse, const TRequestContext& AContext) {
  AResponse.ContentType = "text/html";
  AResponse.StatusCode = AContext.StatusCode();
  // A status text replaces whatever content the action wrote. Without one, codes below 500 keep
  // the content as it is, while 500 and above get a fixed text.
  if (!AContext.StatusText().empty())
    AResponse.Content = AContext.StatusText();
  else if (AContext.StatusCode() >= 500)
    AResponse.Content = "Unknown internal error";
}

void TNimbo::LogRequest(TWebRequest& ARequest, bool AForced, const std::string& AMsg) {
  if (!AForced && !GetLogOptions().Contains(TLogOption::Requests))
    return;
  const TMethodType Method = TWebRequestHelper::GetMethodType(ARequest);
  const std::string Origin = TLogMask::Cut(ARequest.PathInfo()) + " (" + ARequest.RemoteAddr() +
                             " via " + TLogMask::Cut(ARequest.Host()) + ")";
  // GET is logged without a body and HEAD gets no request line, but a message in AMsg is written
  // for both.
  if (Method == TMethodType::mtGet) {
    Log(Origin);
  } else if (Method != TMethodType::mtHead) {
    const std::string& Body = ARequest.Content();
    Log(Origin + " - Request: " + (Body.empty() ? std::string("(none)") : TLogMask::Body(Body)));
  }
  if (!AMsg.empty())
    Log("Message: " + AMsg);
}

void TNimbo::LogException(const std::string& AClassName, const std::string& AMessage,
                          const std::string& AMsg) {
  if (!GetLogOptions().Contains(TLogOption::Exceptions))
    return;
  Log(AClassName + ": " + AMessage);
  if (!AMsg.empty())
    Log(AMsg);
}

void TNimbo::Log(const std::string& AMsg) {
  for (const auto& Listener : FLogListeners)
    Listener->Log(AMsg);
}

void TNimbo::Log(TWebRequest& ARequest, const std::string& AMsg) {
  LogRequest(ARequest, true, AMsg);
}

INimbo& TNimbo::Middleware(std::shared_ptr<IWebMiddleware> AMiddleware) {
  FMiddleware.push_back(std::move(AMiddleware));
  return *this;
}

INimbo& TNimbo::Route(TMethodTypes AMethods, const std::string& APath,
                      std::shared_ptr<IWebAction> AAction) {
  // AAction must not be null: the TWebRoute constructor calls it at once.
  FRoutes.emplace_back(AMethods, APath, std::move(AAction));
  return *this;
}

INimbo& TNimbo::SetAllowCORS(bool AValue) {
  FAllowCORS = AValue;
  return *this;
}

INimbo& TNimbo::SetLogOptions(TLogOptions AValue) {
  FLogOptions = AValue;
  return *this;
}

void TNimbo::Status(int ACode, const std::string& AText) {
  // Outside a request there is no context and the call does nothing.
  if (TRequestContext* Context = TRequestContext::Current())
    Context->SetStatus(ACode, AText);
}

INimbo& TNimbo::UpdateLogOption(TLogOption AOption, bool AInclude) {
  TLogOptions Options = FLogOptions.load();
  TLogOptions Updated;
  do {
    // Rebuilt on every round: a failed exchange loads the current value into Options, so an option
    // changed by another thread in the meantime is kept rather than overwritten.
    Updated = Options;
    if (AInclude)
      Updated.Include(AOption);
    else
      Updated.Exclude(AOption);
  } while (!FLogOptions.compare_exchange_weak(Options, Updated));
  return *this;
}

std::vector<std::string> TNimbo::GetRoutesInfo() {
  std::vector<std::string> Lines;
  for (const auto& Route : FRoutes)
    if (!Route.IsHidden)
      Lines.push_back(Route.Describe());
  if (Lines.empty())
    return {"No routes defined"};
  // std::string compares bytes; UTF-8 byte order is code-point order, which equals code-unit
  // order everywhere outside the surrogate range, and route paths are plain ASCII.
  std::sort(Lines.begin(), Lines.end());
  // Added after sorting, because "R" sorts behind "/" and the heading would land below paths such
  // as "/info".
  Lines.insert(Lines.begin(), "Routes:");
  return Lines;
}

std::string TNimbo::MethodNames(TMethodTypes AMethods) {
  const bool Any = AMethods.Contains(TMethodType::mtAny);
  std::string Names;
  // The table decides the order, not the order in which the set was written: mtPost and mtGet
  // still give "GET/POST".
  for (const TMethodType Method : cNamedMethods) {
    if (!Any && !AMethods.Contains(Method))
      continue;
    if (!Names.empty())
      Names += "/";
    Names += cMethodTypeValues[static_cast<size_t>(Method)];
  }
  return Names;
}

std::string TNimbo::RandomPageNotFoundMessage() {
  // One generator per thread, seeded on its first use, so concurrent requests need no lock.
  thread_local std::mt19937 Generator{std::random_device{}()};
  // The upper bound is inclusive: 12 messages give 0 to 11.
  std::uniform_int_distribution<size_t> Pick(0, std::size(cPageNotFoundMessages) - 1);
  return cPageNotFoundMessages[Pick(Generator)];
}

void TNimboInfoAction::HandleRequest(TWebRequest&, TWebResponse& AResponse) {
  INimbo& Router = HandlingRouter();
  auto* Internal = dynamic_cast<INimboInternal*>(&Router);
  if (!Internal) {
    Router.Status(500, "Programmer error");
    return;
  }
  const std::vector<std::string> Lines = Internal->GetRoutesInfo();
  std::string Content;
  // The break goes before every line but the first, so three lines give two breaks and none
  // trails.
  for (size_t I = 0; I < Lines.size(); ++I)
    Content += (I > 0 ? "<br/>" : "") + Lines[I];
  AResponse.ContentType = "text/html";
  AResponse.Content = Content;
}

} // namespace NB
