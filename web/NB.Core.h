#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace NB {

// A set of up to eight enumeration members kept in one byte, bit n standing for ordinal n.
template <class TEnum> class TSmallSet {
public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<TEnum> AMembers) {
    for (const TEnum Member : AMembers)
      Include(Member);
  }

  constexpr bool Contains(TEnum AMember) const { return (FBits & Bit(AMember)) != 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr void Include(TEnum AMember) { FBits = static_cast<uint8_t>(FBits | Bit(AMember)); }
  constexpr void Exclude(TEnum AMember) { FBits = static_cast<uint8_t>(FBits & ~Bit(AMember)); }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool operator==(const TSmallSet&) const = default;

private:
  uint8_t FBits = 0;

  static constexpr uint8_t Bit(TEnum AMember) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(AMember));
  }
};

// How the HTTP layer classifies a request's method; mtAny stands for a method not otherwise known.
enum class TMethodType : uint8_t { mtAny, mtGet, mtPut, mtPost, mtHead, mtDelete, mtPatch };
using TMethodTypes = TSmallSet<TMethodType>;

inline constexpr const char* cMethodTypeValues[] = {"",     "GET",    "PUT",  "POST",
                                                    "HEAD", "DELETE", "PATCH"};

enum class TLogOption : uint8_t { Exceptions, Requests, Routes };
using TLogOptions = TSmallSet<TLogOption>;

struct TLogOptionsHelper {
  static constexpr TLogOptions All() {
    return {TLogOption::Exceptions, TLogOption::Requests, TLogOption::Routes};
  }
};

// One request as the HTTP layer received it. Header names are matched ignoring case.
class TWebRequest {
public:
  virtual ~TWebRequest() = default;
  virtual const std::string& Method() const = 0;
  // The path, beginning with "/".
  virtual const std::string& PathInfo() const = 0;
  // The query text after "?", without it.
  virtual std::string Query() const = 0;
  virtual const std::string& RemoteAddr() const = 0;
  virtual std::string Host() const = 0;
  virtual std::string ContentType() const = 0;
  // The body as text.
  virtual const std::string& Content() const = 0;
  // The value of header AName; empty when the request has none.
  virtual std::string GetFieldByName(const std::string& AName) const = 0;
};

// The answer the HTTP layer sends once the router is done with it.
class TWebResponse {
public:
  std::string ContentType;
  int StatusCode = 200;
  std::string Content;
  std::vector<std::pair<std::string, std::string>> CustomHeaders;

  // Replaces the value of header AName (or adds it).
  void SetCustomHeader(const std::string& AName, const std::string& AValue);
  // The value of header AName; empty when it is not set.
  std::string GetCustomHeader(const std::string& AName) const;
};

// Free operations on a request.
struct TWebRequestHelper {
  // The kind whose method text matches the request's, ignoring case; mtAny when none does.
  static TMethodType GetMethodType(const TWebRequest& ARequest);
  static bool IsPost(const TWebRequest& ARequest);
  // The last part of the path when it has two parts or more: /profiles/profile gives profile.
  static std::string GetPathSuffix(const TWebRequest& ARequest);
};

// One endpoint.
class IWebAction {
public:
  virtual ~IWebAction() = default;
  virtual bool IsHidden() = 0;
  virtual bool NeedsAuth() = 0;
  virtual void HandleRequest(TWebRequest& ARequest, TWebResponse& AResponse) = 0;
};

// Runs before and after the route of every request.
class IWebMiddleware {
public:
  virtual ~IWebMiddleware() = default;
  virtual void HandleRequest(TWebRequest& ARequest) = 0;
  virtual void HandleResponse(TWebResponse& AResponse) = 0;
};

// Guards the routes that need authorization; a refused request is answered 401.
class IWebAuthorization {
public:
  virtual ~IWebAuthorization() = default;
  virtual bool IsAuthorized(TWebRequest& ARequest) = 0;
};

// How an access check answers: served (StatusCode 0), or refused with the status, the one-line
// body, the WWW-Authenticate value a 401 asks for, and why, for the log. None of them may hold
// what the client sent as a secret.
struct TWebAccess {
  int StatusCode = 0;
  std::string Text;
  std::string Challenge;
  std::string Reason;

  bool IsServed() const { return StatusCode == 0; }
  static TWebAccess Served() { return {}; }
  static TWebAccess Refused(int AStatusCode, std::string AText, std::string AReason,
                            std::string AChallenge = "") {
    return {AStatusCode, std::move(AText), std::move(AChallenge), std::move(AReason)};
  }
};

// Decides, before any middleware or route, whether a request is served at all. An authorization
// hook that also implements this is asked for every request.
class IWebAccessCheck {
public:
  virtual ~IWebAccessCheck() = default;
  // Whether the client at ARemoteAddr is served at all; asked when its connection is accepted,
  // before anything it sends is read.
  virtual TWebAccess CheckClient(const std::string& ARemoteAddr) = 0;
  virtual TWebAccess CheckAccess(TWebRequest& ARequest) = 0;
};

// Receives every line the router logs, on the thread that logs it.
class IWebLogListener {
public:
  virtual ~IWebLogListener() = default;
  virtual void Log(const std::string& AMsg) = 0;
};

class INimboInternal {
public:
  virtual ~INimboInternal() = default;
  virtual std::vector<std::string> GetRoutesInfo() = 0;
};

// The request router. Registration happens at start-up, before the listener starts; afterwards
// the route, middleware and listener lists are only read, from any number of request threads.
class INimbo {
public:
  using TMiddlewareTest = std::function<bool(IWebMiddleware&)>;

  virtual ~INimbo() = default;
  virtual INimbo& AddLogListener(std::shared_ptr<IWebLogListener> AListener) = 0;
  virtual INimbo& Authorization(std::shared_ptr<IWebAuthorization> AHook) = 0;
  virtual bool GetAllowCORS() = 0;
  virtual TLogOptions GetLogOptions() = 0;
  // The first middleware, in registration order, that passes ATest.
  virtual bool FindMiddleware(const TMiddlewareTest& ATest,
                              std::shared_ptr<IWebMiddleware>& AMiddleware) = 0;
  virtual void HandleRequest(TWebRequest& ARequest, TWebResponse& AResponse) = 0;
  // Asks the authorization hook, when it checks access, whether the client at ARemoteAddr is
  // served at all; a refusal is logged.
  virtual TWebAccess CheckClient(const std::string& ARemoteAddr) = 0;
  virtual void Log(const std::string& AMsg) = 0;
  // Logs the request whatever the log options say, then "Message: <AMsg>".
  virtual void Log(TWebRequest& ARequest, const std::string& AMsg) = 0;
  virtual INimbo& Middleware(std::shared_ptr<IWebMiddleware> AMiddleware) = 0;
  virtual INimbo& Route(TMethodTypes AMethods, const std::string& APath,
                        std::shared_ptr<IWebAction> AAction) = 0;
  virtual INimbo& SetAllowCORS(bool AValue) = 0;
  virtual INimbo& SetLogOptions(TLogOptions AValue) = 0;
  // Sets the pending status of the request being handled on the calling thread.
  virtual void Status(int ACode, const std::string& AText) = 0;
  virtual INimbo& UpdateLogOption(TLogOption AOption, bool AInclude) = 0;

  // The first registered middleware that implements interface TInterface.
  template <class TInterface> bool FindMiddleware(std::shared_ptr<TInterface>& AMiddleware) {
    std::shared_ptr<IWebMiddleware> Found;
    if (!FindMiddleware(
            [](IWebMiddleware& ACandidate) {
              return dynamic_cast<TInterface*>(&ACandidate) != nullptr;
            },
            Found))
      return false;
    AMiddleware = std::dynamic_pointer_cast<TInterface>(Found);
    return true;
  }
};

// What one request carries through the router besides the request and the response: its pending
// status and what middleware keeps for it until the response stage. It lives on the stack of the
// router's HandleRequest and is reached through Current() from the thread handling that request,
// so concurrently handled requests never see each other's state.
class TRequestContext {
public:
  explicit TRequestContext(INimbo& ARouter);
  ~TRequestContext();
  TRequestContext(const TRequestContext&) = delete;
  TRequestContext& operator=(const TRequestContext&) = delete;

  // The context of the request being handled on the calling thread; null outside a request.
  static TRequestContext* Current();

  INimbo& Router() const { return FRouter; }
  int StatusCode() const { return FStatusCode; }
  const std::string& StatusText() const { return FStatusText; }
  void SetStatus(int ACode, const std::string& AText);

  // Data that AOwner keeps for this request only; released by Forget or with the context.
  void Keep(const void* AOwner, std::shared_ptr<void> AData);
  std::shared_ptr<void> Find(const void* AOwner) const;
  void Forget(const void* AOwner);

private:
  INimbo& FRouter;
  TRequestContext* FOuter;
  int FStatusCode = 200;
  std::string FStatusText;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> FKept;
};

// The process-wide router, created with its /info route on first use and released at exit.
INimbo& Nimbo();

} // namespace NB
