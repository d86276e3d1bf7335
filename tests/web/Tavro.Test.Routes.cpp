/*
 * Gives the process-wide router a set of small actions that provoke particular behaviour: fixed
 * texts, exceptions, bare statuses, JSON echoes, slow and large answers. RegisterTestRoutes
 * connects the log captures, applies the service's own configuration and then adds the
 * authorization hook and the routes, once per process. Tests steer the hook and the slow action
 * through the atomics, which are shared with the threads that serve requests. These keep their
 * values from one test to the next, so a test that changes one has to set it back.
 */
#include "Tavro.Test.Routes.h"

#include "NB.Nimbo.h"
#include "OV.SysUtils.h"
#include "Tavro.Middleware.Logger.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Web.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Tavro::Test {

std::atomic<bool> SecretAllowed = true;
std::atomic<int> AccessRefusal = 0;
std::atomic<bool> SlowActionStarted = false;
std::atomic<bool> SlowActionFinished = false;
std::atomic<bool> SlowActionHeld = false;

namespace {

using NB::TMethodType;
using NB::TWebRequest;
using NB::TWebResponse;

// The text is set at construction and only read afterwards, so requests running at the same time
// can share one object.
class TTextAction : public NB::TCustomWebAction {
public:
  explicit TTextAction(std::string AText) : FText(std::move(AText)) {}
  void HandleRequest(TWebRequest&, TWebResponse& AResponse) override {
    AResponse.ContentType = "text/plain";
    AResponse.Content = FText;
  }

private:
  std::string FText;
};

class TSecretAction : public TTextAction {
public:
  TSecretAction() : TTextAction("secret") {}
  bool NeedsAuth() override { return true; }
};

class THiddenAction : public TTextAction {
public:
  THiddenAction() : TTextAction("hidden") {}
  bool IsHidden() override { return true; }
};

// A large answer, for readers that take it slowly; left out of the route listing.
class TLargeAction : public NB::TCustomWebAction {
public:
  bool IsHidden() override { return true; }
  void HandleRequest(TWebRequest&, TWebResponse& AResponse) override {
    AResponse.ContentType = "text/plain";
    AResponse.Content.assign(cLargeAnswerSize, 'x');
  }
};

// One object serves as both hooks. The atomics are read anew on each call, so a test can switch
// the outcome while the listener runs. CheckClient serves every client, which leaves refusals to
// the other two methods.
class TTestAuthorization : public NB::IWebAuthorization, public NB::IWebAccessCheck {
public:
  bool IsAuthorized(TWebRequest&) override { return SecretAllowed; }
  NB::TWebAccess CheckClient(const std::string&) override { return NB::TWebAccess::Served(); }
  NB::TWebAccess CheckAccess(TWebRequest&) override {
    // Read once into a local, so that the test for 0, the code and the text agree even if a test
    // changes the value meanwhile. 401 gives "refused 401" with "Bearer"; 403 gives "refused 403"
    // with an empty last argument.
    const int Code = AccessRefusal;
    if (Code == 0)
      return NB::TWebAccess::Served();
    return NB::TWebAccess::Refused(Code, "refused " + std::to_string(Code), "test refusal",
                                   Code == 401 ? "Bearer" : "");
  }
};

// Throws an exception type of the OV library, where TStdThrowAction throws a standard one, so that
// both kinds can be tested.
class TThrowAction : public NB::TCustomWebAction {
public:
  void HandleRequest(TWebRequest&, TWebResponse&) override { throw OV::EConvertError("Bad value"); }
};

class TStdThrowAction : public NB::TCustomWebAction {
public:
  void HandleRequest(TWebRequest&, TWebResponse&) override {
    throw std::runtime_error("plain failure");
  }
};

// Leaves a body of its own and an error status without text.
class TStatusAction : public NB::TCustomWebAction {
public:
  explicit TStatusAction(int ACode) : FCode(ACode) {}
  void HandleRequest(TWebRequest&, TWebResponse& AResponse) override {
    // The body is written before the status is set, so a test can see what becomes of it when the
    // status brings no text.
    AResponse.Content = "own body";
    NB::Nimbo().Status(FCode, "");
  }

private:
  int FCode;
};

// Answers the method and the body it received.
class TMethodAction : public NB::TCustomWebAction {
public:
  void HandleRequest(TWebRequest& ARequest, TWebResponse& AResponse) override {
    AResponse.ContentType = "text/plain";
    // A POST with body "a" answers "POST a"; without a body the space remains, as in "GET ".
    AResponse.Content = ARequest.Method() + " " + ARequest.Content();
  }
};

// Answers the parsed body; 422 in the envelope when it lacks "Id".
class TEchoAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, TWebRequest&, TWebResponse& AResponse) override {
    // The pointer is null when the request brought no JSON, as with GET, so this must come before
    // any look at the value.
    if (!AJSON) {
      OKResponse(AResponse, "no JSON");
      return;
    }
    // An array such as [1] is turned away here just like {"Other":1}. The 422 goes into the
    // envelope; the HTTP status stays 200.
    if (!AJSON->is_object() || !AJSON->contains("Id")) {
      SetResponse(AResponse, 422, "");
      return;
    }
    OKResponse(AResponse, OV::TJSON(*AJSON));
  }
};

class TBoomAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, TWebRequest&, TWebResponse&) override {
    // dump writes the value as JSON: {"Id":1} throws "Boom 1", while a string would keep its
    // quotes.
    throw OV::EConvertError("Boom " + AJSON->at("Id").dump());
  }
};

// Sets the status named in the body: {"Code":…,"Text":…}.
class TStatusFromBodyAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, TWebRequest&, TWebResponse& AResponse) override {
    // This text must not reach the client: the status set next brings its own. A missing key makes
    // at() throw instead.
    AResponse.Content = "not this";
    NB::Nimbo().Status(AJSON->at("Code").get<int>(), AJSON->at("Text").get<std::string>());
  }
};

class TUnicodeAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON*, TWebRequest&, TWebResponse& AResponse) override {
    // One value has a character outside ASCII and the other has slashes, the two cases where JSON
    // writers differ in escaping.
    OKResponse(AResponse, OV::TJSON{{"Text", "caf\u00e9"}, {"Path", "/a/b"}});
  }
};

class TSlowAction : public NB::TCustomWebAction {
public:
  void HandleRequest(TWebRequest&, TWebResponse& AResponse) override {
    // Set before the first wait, so a test that sees it knows that a request is inside the action.
    SlowActionStarted = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The 300 ms pass in any case; after them the action polls every 5 ms for as long as it is
    // held. A test that sets the hold must release it, or this request never ends.
    while (SlowActionHeld)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    AResponse.ContentType = "text/plain";
    AResponse.Content = "slow done";
    // Set last: true means that the answer is in AResponse, not that the client has it. Neither
    // flag is reset here, so a test that waits for one clears it first.
    SlowActionFinished = true;
  }
};

} // namespace

void RegisterTestRoutes() {
  static std::once_flag Registered;
  // Each fixture set-up may call this, but the router outlives them all, and a second run would
  // add every route again. The captures go first, so that they also catch what the configuration
  // logs.
  std::call_once(Registered, [] {
    CaptureRouterLog();
    CaptureApplicationLog();
    TTavroWeb::Configure();
    const NB::TMethodTypes All{TMethodType::mtAny,  TMethodType::mtGet,  TMethodType::mtPut,
                               TMethodType::mtPost, TMethodType::mtHead, TMethodType::mtDelete,
                               TMethodType::mtPatch};
    // "/test/twice" is registered two times with different texts, so that the answer shows which
    // route was used.
    NB::Nimbo()
        .Authorization(std::make_shared<TTestAuthorization>())
        .Route({TMethodType::mtGet}, "/test/throw", std::make_shared<TThrowAction>())
        .Route({TMethodType::mtGet}, "/test/stdthrow", std::make_shared<TStdThrowAction>())
        .Route({TMethodType::mtGet}, "/test/status/401", std::make_shared<TStatusAction>(401))
        .Route({TMethodType::mtGet}, "/test/status/503", std::make_shared<TStatusAction>(503))
        .Route({TMethodType::mtGet}, "/files/*", std::make_shared<TTextAction>("files"))
        .Route({TMethodType::mtGet}, "/stars**", std::make_shared<TTextAction>("stars"))
        .Route({TMethodType::mtGet}, "/test/twice", std::make_shared<TTextAction>("first"))
        .Route({TMethodType::mtGet}, "/test/twice", std::make_shared<TTextAction>("second"))
        .Route({TMethodType::mtGet}, "/test/secret", std::make_shared<TSecretAction>())
        .Route({TMethodType::mtGet}, "/test/hidden", std::make_shared<THiddenAction>())
        .Route({TMethodType::mtGet, TMethodType::mtPost}, "/test/echo",
               std::make_shared<TEchoAction>())
        .Route({TMethodType::mtPost}, "/test/boom", std::make_shared<TBoomAction>())
        .Route({TMethodType::mtPost}, "/test/status", std::make_shared<TStatusFromBodyAction>())
        .Route({TMethodType::mtGet}, "/test/unicode", std::make_shared<TUnicodeAction>())
        .Route(All, "/test/method", std::make_shared<TMethodAction>())
        .Route({TMethodType::mtGet, TMethodType::mtHead}, "/test/head",
               std::make_shared<TTextAction>("head body"))
        .Route({TMethodType::mtGet}, "/test/slow", std::make_shared<TSlowAction>())
        .Route({TMethodType::mtGet}, "/test/large", std::make_shared<TLargeAction>());
    // The lookup goes by the type of the pointer and can succeed only after Configure has added
    // the middleware. "/test/logged" has no route among those above; it is only a path to be
    // logged.
    std::shared_ptr<ILoggerMiddleware> Logger;
    if (NB::Nimbo().FindMiddleware(Logger))
      Logger->AddPath("/test/logged");
  });
}

} // namespace Tavro::Test
