#pragma once

#include "NB.Core.h"
#include "OV.Snapshot.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace NB {

inline constexpr const char* cAuthIndicator[] = {"", " *"};
// The body of the 403 that answers a request sent by a web page.
inline constexpr const char* cWebPageRefusedMessage = "Requests from web pages are not served";

inline constexpr const char* cPageNotFoundMessages[] = {
    "Your physical address has been obtained from your IP and a SWAT team has been dispatched",
    "What did you think you would find here?",
    "I'm not in right now... please leave a message and I'll get back to you",
    "Gone on vacation",
    "Seriously: do not try looking here again",
    "Perhaps try reading the documentation, first?",
    "Great.. now you've destroyed the web server.. bravo (slow hand clap)",
    "This page was abducted by aliens.. negotiations for its return are ongoing",
    "In webspace, no-one can hear you access the wrong URL",
    "Look.. I am just going to have to admit: there is nothing here. Honestly",
    "Wrong URLs are like onions.. actually, they are probably more like Shrek, as in: not here",
    "Congratulations, you are the lucky winner of a 404. Hope this has made your day!",
};

// Base of the endpoints: visible, open to everyone, and doing nothing until overridden.
class TCustomWebAction : public IWebAction {
public:
  bool IsHidden() override { return false; }
  bool NeedsAuth() override { return false; }
  void HandleRequest(TWebRequest& ARequest, TWebResponse& AResponse) override;

  // The registered middleware implementing TInterface, asked of the router handling the request.
  template <class TInterface> bool FindMiddleware(std::shared_ptr<TInterface>& AMiddleware) {
    return HandlingRouter().FindMiddleware(AMiddleware);
  }

protected:
  static INimbo& HandlingRouter();
};

class TCustomWebMiddleware : public IWebMiddleware {
public:
  void HandleRequest(TWebRequest& ARequest) override;
  void HandleResponse(TWebResponse& AResponse) override;
};

// A registered route. The action's IsHidden and NeedsAuth are asked once, at registration.
struct TWebRoute {
  std::shared_ptr<IWebAction> Action;
  TMethodTypes Methods;
  bool IsHidden = false;
  bool NeedsAuth = false;
  std::string Path;

  TWebRoute(TMethodTypes AMethods, const std::string& APath, std::shared_ptr<IWebAction> AAction);

  bool Matches(const std::string& APathInfo, TMethodType AMethod) const;
  // "<Path> - <methods><auth indicator>", as the route listing shows it.
  std::string Describe() const;
};

class TNimbo : public INimbo, public INimboInternal {
public:
  TNimbo();

  INimbo& AddLogListener(std::shared_ptr<IWebLogListener> AListener) override;
  INimbo& Authorization(std::shared_ptr<IWebAuthorization> AHook) override;
  bool GetAllowCORS() override;
  TLogOptions GetLogOptions() override;
  using INimbo::FindMiddleware;
  bool FindMiddleware(const TMiddlewareTest& ATest,
                      std::shared_ptr<IWebMiddleware>& AMiddleware) override;
  void HandleRequest(TWebRequest& ARequest, TWebResponse& AResponse) override;
  TWebAccess CheckClient(const std::string& ARemoteAddr) override;
  void Log(const std::string& AMsg) override;
  void Log(TWebRequest& ARequest, const std::string& AMsg) override;
  INimbo& Middleware(std::shared_ptr<IWebMiddleware> AMiddleware) override;
  INimbo& Route(TMethodTypes AMethods, const std::string& APath,
                std::shared_ptr<IWebAction> AAction) override;
  INimbo& SetAllowCORS(bool AValue) override;
  INimbo& SetLogOptions(TLogOptions AValue) override;
  void Status(int ACode, const std::string& AText) override;
  INimbo& UpdateLogOption(TLogOption AOption, bool AInclude) override;

  std::vector<std::string> GetRoutesInfo() override;

  // "GET/POST" for [mtGet, mtPost]; a set holding mtAny names all six methods.
  static std::string MethodNames(TMethodTypes AMethods);
  // One of the not-found texts, chosen uniformly at random.
  static std::string RandomPageNotFoundMessage();

private:
  // The switches change while requests run (the options window switches request logging); the
  // hook and the lists are complete before the listener starts and are only read afterwards.
  std::atomic<bool> FAllowCORS = false;
  // Replaced from the UI thread (the service sets it when it starts) while requests may run.
  OV::TSnapshot<IWebAuthorization> FAuthorization;
  std::vector<std::shared_ptr<IWebLogListener>> FLogListeners;
  std::atomic<TLogOptions> FLogOptions{TLogOptions{TLogOption::Exceptions}};
  std::vector<std::shared_ptr<IWebMiddleware>> FMiddleware;
  std::vector<TWebRoute> FRoutes;

  // False when the request is answered with a refusal instead of being served.
  bool Admits(TWebRequest& ARequest, TWebResponse& AResponse, TRequestContext& AContext);
  bool IsRefusedByAccessCheck(TWebRequest& ARequest, TWebResponse& AResponse,
                              TRequestContext& AContext);
  bool IsRefusedWebPageRequest(TWebRequest& ARequest);
  void RefuseWebPageRequest(TWebRequest& ARequest, TRequestContext& AContext);
  bool HandleCORS(TWebRequest& ARequest, TWebResponse& AResponse);
  void RunPipeline(TWebRequest& ARequest, TWebResponse& AResponse, TRequestContext& AContext);
  void SelectRoute(TWebRequest& ARequest, TWebResponse& AResponse, TRequestContext& AContext);
  bool IsAuthorized(TWebRequest& ARequest);
  void AnswerEscapedException(TWebRequest& ARequest, TRequestContext& AContext,
                              const std::string& AClassName, const std::string& AMessage);
  void HandleError(TWebResponse& AResponse, const TRequestContext& AContext);
  void LogRequest(TWebRequest& ARequest, bool AForced, const std::string& AMsg);
  void LogException(const std::string& AClassName, const std::string& AMessage,
                    const std::string& AMsg);
};

// GET /info: the route listing as HTML lines.
class TNimboInfoAction : public TCustomWebAction {
public:
  void HandleRequest(TWebRequest& ARequest, TWebResponse& AResponse) override;
};

} // namespace NB
