#include "NB.Nimbo.h"
#include "NB.Test.Requests.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Routes.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

using namespace NB;
using Tavro::Test::SendRaw;
using Tavro::Test::TLogCapture;

class TRouterTest : public Tavro::Test::TListenerTest {
protected:
  void SetUp() override {
    Tavro::Test::RegisterTestRoutes();
    StartListener();
  }
  void TearDown() override {
    TListenerTest::TearDown();
    Nimbo().SetAllowCORS(false).SetLogOptions({TLogOption::Exceptions});
    Tavro::Test::SecretAllowed = true;
    Tavro::Test::AccessRefusal = 0;
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(Listener->Port()); }
  std::vector<std::string> Logged() const { return TLogCapture::Instance().Lines(); }
};

bool IsPageNotFoundMessage(const std::string& AText) {
  for (const char* Message : cPageNotFoundMessages)
    if (AText == Message)
      return true;
  return false;
}

TEST_F(TRouterTest, InfoListsVisibleRoutesSortedWithTheirMethods) {
  const auto Response = Client->Get("/info");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 200);
  EXPECT_EQ(Response->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(Response->body, "Routes:<br/>"
                            "/files/* - GET<br/>"
                            "/info - GET<br/>"
                            "/ping - GET<br/>"
                            "/stars** - GET<br/>"
                            "/test/boom - POST<br/>"
                            "/test/echo - GET/POST<br/>"
                            "/test/head - GET/HEAD<br/>"
                            "/test/method - GET/PUT/POST/HEAD/DELETE/PATCH<br/>"
                            "/test/secret - GET *<br/>"
                            "/test/slow - GET<br/>"
                            "/test/status - POST<br/>"
                            "/test/status/401 - GET<br/>"
                            "/test/status/503 - GET<br/>"
                            "/test/stdthrow - GET<br/>"
                            "/test/throw - GET<br/>"
                            "/test/twice - GET<br/>"
                            "/test/twice - GET<br/>"
                            "/test/unicode - GET");
}

TEST_F(TRouterTest, PathsAndMethodsMatchExactlyOrByTrailingAsterisk) {
  struct TCase {
    std::string Path;
    int Status;
    std::string Body;
  };
  const TCase Cases[] = {
      {"/info/", 404, ""},
      {"/Info", 404, ""},
      {"/files/", 200, "files"},
      {"/files/a/b", 200, "files"},
      {"/files", 404, ""},
      {"/stars", 200, "stars"},
      {"/starsandmore", 200, "stars"},
      {"/star", 404, ""},
      {"/test/twice", 200, "first"},
      {"/test/echo%20", 404, ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    const auto Response = Client->Get(Case.Path);
    ASSERT_TRUE(Response);
    EXPECT_EQ(Response->status, Case.Status);
    if (Case.Status == 200)
      EXPECT_EQ(Response->body, Case.Body);
    else
      EXPECT_TRUE(IsPageNotFoundMessage(Response->body)) << Response->body;
  }
}

TEST_F(TRouterTest, PercentEncodedPathIsNotDecodedBeforeMatching) {
  const auto Encoded =
      SendRaw(Listener->Port(), "GET /%70ing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Encoded.Status, 404);
  const auto Plain =
      SendRaw(Listener->Port(), "GET /ping?x=%20 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Plain.Status, 200) << "the query is not part of the path";
}

TEST_F(TRouterTest, PathRegisteredForOtherMethodsIsNotFound) {
  const auto Response = Client->Post("/info", "{}", "application/json");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 404);
  EXPECT_EQ(Response->get_header_value("Content-Type"), "text/html");
  EXPECT_TRUE(IsPageNotFoundMessage(Response->body));
}

TEST_F(TRouterTest, NotFoundTextIsDrawnFromTheTable) {
  std::set<std::string> Seen;
  for (int I = 0; I < 40; ++I) {
    const auto Response = Client->Get("/nothing/here");
    ASSERT_TRUE(Response);
    EXPECT_EQ(Response->status, 404);
    EXPECT_TRUE(IsPageNotFoundMessage(Response->body)) << Response->body;
    Seen.insert(Response->body);
  }
  EXPECT_GT(Seen.size(), 1u);
}

TEST_F(TRouterTest, EscapedExceptionAnswers500AndIsLogged) {
  struct TCase {
    std::string Path;
    std::string Line;
  };
  const TCase Cases[] = {{"/test/throw", "EConvertError: Bad value"},
                         {"/test/stdthrow", "std::runtime_error: plain failure"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    TLogCapture::Instance().Clear();
    const auto Response = Client->Get(Case.Path);
    ASSERT_TRUE(Response);
    EXPECT_EQ(Response->status, 500);
    EXPECT_EQ(Response->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(Response->body, Case.Line);
    const std::vector<std::string> Expected{Case.Line, "Handling request for " + Case.Path,
                                            Case.Path + " (127.0.0.1 via " + Host() + ")"};
    EXPECT_EQ(Logged(), Expected);
  }
}

TEST_F(TRouterTest, WithoutExceptionLoggingOnlyTheForcedRequestLineIsLogged) {
  Nimbo().SetLogOptions({});
  const auto Response = Client->Get("/test/throw");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 500);
  EXPECT_EQ(Logged(), std::vector<std::string>{"/test/throw (127.0.0.1 via " + Host() + ")"});
}

TEST_F(TRouterTest, ErrorStatusWithoutTextKeepsOrReplacesTheBody) {
  const auto Unauthorized = Client->Get("/test/status/401");
  ASSERT_TRUE(Unauthorized);
  EXPECT_EQ(Unauthorized->status, 401);
  EXPECT_EQ(Unauthorized->body, "own body");
  EXPECT_EQ(Unauthorized->get_header_value("Content-Type"), "text/html");
  const auto Unavailable = Client->Get("/test/status/503");
  ASSERT_TRUE(Unavailable);
  EXPECT_EQ(Unavailable->status, 503);
  EXPECT_EQ(Unavailable->body, "Unknown internal error");
}

TEST_F(TRouterTest, AuthorizationHookGuardsRoutesThatNeedIt) {
  Nimbo().UpdateLogOption(TLogOption::Requests, true);
  const auto Allowed = Client->Get("/test/secret");
  ASSERT_TRUE(Allowed);
  EXPECT_EQ(Allowed->status, 200);
  EXPECT_EQ(Allowed->body, "secret");
  Tavro::Test::SecretAllowed = false;
  TLogCapture::Instance().Clear();
  const auto Refused = Client->Get("/test/secret");
  ASSERT_TRUE(Refused);
  EXPECT_EQ(Refused->status, 401);
  EXPECT_EQ(Refused->body, "");
  EXPECT_EQ(Logged(), std::vector<std::string>{"/test/secret (127.0.0.1 via " + Host() + ")"});
}

// The access check answers before any middleware or action sees the request: /test/boom would
// otherwise answer 500, and the JSON middleware 400 for the broken body.
TEST_F(TRouterTest, AccessCheckRefusesEveryRequestBeforeThePipeline) {
  struct TCase {
    int Code;
    const char* Challenge;
  };
  Nimbo().UpdateLogOption(TLogOption::Requests, true);
  for (const TCase& Case : {TCase{401, "Bearer"}, TCase{403, ""}}) {
    SCOPED_TRACE(Case.Code);
    Tavro::Test::AccessRefusal = Case.Code;
    TLogCapture::Instance().Clear();
    const auto Boom = Client->Post("/test/boom", "{broken", "application/json");
    ASSERT_TRUE(Boom);
    EXPECT_EQ(Boom->status, Case.Code);
    EXPECT_EQ(Boom->body, "refused " + std::to_string(Case.Code));
    EXPECT_EQ(Boom->get_header_value("WWW-Authenticate"), Case.Challenge);
    const auto Missing = Client->Get("/no/such/path");
    ASSERT_TRUE(Missing);
    EXPECT_EQ(Missing->status, Case.Code);
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{"Refused POST /test/boom from 127.0.0.1: test refusal",
                                        "Refused GET /no/such/path from 127.0.0.1: test refusal"}));
  }
  Tavro::Test::AccessRefusal = 0;
  const auto Served = Client->Get("/test/echo");
  ASSERT_TRUE(Served);
  EXPECT_EQ(Served->status, 200);
  EXPECT_FALSE(Served->has_header("WWW-Authenticate"));
}

TEST_F(TRouterTest, RequestLoggingFollowsTheMethod) {
  Nimbo().UpdateLogOption(TLogOption::Requests, true);
  ASSERT_TRUE(Client->Get("/ping"));
  ASSERT_TRUE(Client->Post("/test/echo", "", "application/json"));
  ASSERT_TRUE(Client->Post("/test/echo", "{\"Id\":7}", "application/json"));
  ASSERT_TRUE(Client->Head("/test/head"));
  ASSERT_TRUE(Client->Get("/nothing/here"));
  const std::string Via = " (127.0.0.1 via " + Host() + ")";
  // The empty body is refused by the JSON middleware before any route is chosen: no line.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"/ping" + Via,
                                                "/test/echo" + Via + " - Request: {\"Id\":7}"}));
}

TEST_F(TRouterTest, LogWithMessageForcesTheRequestLine) {
  TLogCapture::Instance().Clear();
  Tavro::Test::TFakeWebRequest Request;
  Request.FMethod = "POST";
  Request.FPath = "/x";
  Nimbo().Log(Request, "note");
  EXPECT_EQ(Logged(), (std::vector<std::string>{"/x (10.1.2.3 via host:1) - Request: (none)",
                                                "Message: note"}));
}

TEST_F(TRouterTest, HeadAnswersWithoutBody) {
  const auto Head = SendRaw(Listener->Port(), "HEAD /test/head HTTP/1.1\r\nHost: x\r\n\r\n", false);
  EXPECT_EQ(Head.Status, 200);
  EXPECT_EQ(Head.Header("Content-Length"), "9");
  EXPECT_EQ(Head.Body, "");
  const auto PingHead = Client->Head("/ping");
  ASSERT_TRUE(PingHead);
  EXPECT_EQ(PingHead->status, 404);
  EXPECT_EQ(PingHead->body, "");
}

TEST_F(TRouterTest, CorsHeadersAndPreflight) {
  Nimbo().SetAllowCORS(true);
  const auto Ping = Client->Get("/ping");
  ASSERT_TRUE(Ping);
  EXPECT_EQ(Ping->status, 200);
  EXPECT_EQ(Ping->get_header_value("Access-Control-Allow-Origin"), "*");
  const auto Missing = Client->Get("/nothing");
  ASSERT_TRUE(Missing);
  EXPECT_EQ(Missing->get_header_value("Access-Control-Allow-Origin"), "*");
  // An OPTIONS request without a JSON body would be refused by the JSON middleware (400): the 200
  // shows that neither middleware nor route ran.
  const auto Preflight =
      Client->Options("/ping", {{"Access-Control-Request-Headers", "  X-Token, Content-Type "}});
  ASSERT_TRUE(Preflight);
  EXPECT_EQ(Preflight->status, 200);
  EXPECT_EQ(Preflight->body, "");
  EXPECT_EQ(Preflight->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(Preflight->get_header_value("Access-Control-Allow-Headers"), "X-Token, Content-Type");
  const auto Blank = Client->Options("/ping", {{"Access-Control-Request-Headers", "   "}});
  ASSERT_TRUE(Blank);
  EXPECT_EQ(Blank->status, 400);
  EXPECT_FALSE(Blank->has_header("Access-Control-Allow-Headers"));
}

TEST_F(TRouterTest, WithoutCorsNoCorsHeaders) {
  const auto Preflight = Client->Options("/ping", {{"Access-Control-Request-Headers", "X-Token"}});
  ASSERT_TRUE(Preflight);
  EXPECT_EQ(Preflight->status, 400);
  EXPECT_FALSE(Preflight->has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(Preflight->has_header("Access-Control-Allow-Headers"));
}

// Every method the listener's parser accepts reaches the router; OPTIONS and TRACE carry no
// JSON and are refused there by the JSON middleware, which is what their text shows.
TEST_F(TRouterTest, EveryAcceptedMethodGoesThroughTheRouter) {
  struct TCase {
    std::string Method;
    std::string Body;
    int Status;
    std::string Answer;
  };
  const TCase Cases[] = {
      {"GET", "", 200, "GET "},
      {"POST", "{}", 200, "POST {}"},
      {"PUT", "{}", 200, "PUT {}"},
      {"PATCH", "{}", 200, "PATCH {}"},
      {"DELETE", "{}", 200, "DELETE {}"},
      {"DELETE", "", 422, "Request does not contain JSON"},
      {"OPTIONS", "", 400, "Content-Type must be: application/json"},
      {"TRACE", "", 400, "Content-Type must be: application/json"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Method + " " + Case.Body);
    std::string Request = Case.Method + " /test/method HTTP/1.1\r\nHost: x\r\n";
    if (Case.Method != "OPTIONS" && Case.Method != "TRACE")
      Request += "Content-Type: application/json\r\n";
    if (!Case.Body.empty())
      Request += "Content-Length: " + std::to_string(Case.Body.size()) + "\r\n";
    const auto Response = SendRaw(Listener->Port(), Request + "\r\n" + Case.Body);
    EXPECT_EQ(Response.Status, Case.Status);
    EXPECT_EQ(Response.Body, Case.Answer);
  }
}

// Methods the parser does not know are refused by the listener itself, before any handler.
TEST_F(TRouterTest, UnknownMethodsAreRefusedByTheListener) {
  for (const std::string Method : {"FOO", "get", "REPORT", "PURGE", "QUERY", "PROPFIND"}) {
    SCOPED_TRACE(Method);
    const auto Response = SendRaw(Listener->Port(), Method + " /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Response.Status, 501);
    EXPECT_EQ(Response.Body, "The request method is not implemented");
  }
}

TEST_F(TRouterTest, RequestWithoutLengthHasAnEmptyBody) {
  const auto Response = SendRaw(Listener->Port(), "POST /test/echo HTTP/1.1\r\nHost: x\r\n"
                                                  "Content-Type: application/json\r\n\r\n");
  EXPECT_EQ(Response.Status, 422);
  EXPECT_EQ(Response.Body, "Request does not contain JSON");
}

// The body of a GET is read past, and ignored: the connection stays in step with the client.
TEST_F(TRouterTest, BodyOfAGetIsReadAndIgnored) {
  const std::string Get = "GET /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Content-Length: 8\r\n\r\n{\"Id\":1}";
  const auto Responses =
      Tavro::Test::SendRawAll(Listener->Port(), Get + "GET /ping HTTP/1.1\r\nHost: x\r\n"
                                                      "Connection: close\r\n\r\n");
  ASSERT_EQ(Responses.size(), 2u);
  EXPECT_EQ(Responses[0].Status, 200);
  EXPECT_EQ(Responses[0].Body, "{\"StatusCode\":0,\"StatusText\":\"no JSON\"}");
  EXPECT_EQ(Responses[0].Header("Connection"), "");
  EXPECT_EQ(Responses[0].Header("Keep-Alive"), "timeout=5, max=1000");
  EXPECT_EQ(Responses[1].Status, 200);
  EXPECT_EQ(Responses[1].Header("Connection"), "close");
}

TEST(TRouterUnitTest, NewRouterListsItsOwnInfoRoute) {
  TNimbo Router;
  EXPECT_EQ(Router.GetRoutesInfo(), (std::vector<std::string>{"Routes:", "/info - GET"}));
}

TEST(TRouterUnitTest, MethodNamesOfASet) {
  using M = TMethodType;
  EXPECT_EQ(TNimbo::MethodNames({M::mtGet, M::mtPost}), "GET/POST");
  EXPECT_EQ(TNimbo::MethodNames({M::mtAny}), "GET/PUT/POST/HEAD/DELETE/PATCH");
  EXPECT_EQ(TNimbo::MethodNames({}), "");
  EXPECT_EQ(TNimbo::MethodNames({M::mtPatch, M::mtHead}), "HEAD/PATCH");
}

TEST(TRouterUnitTest, SetsKeepOneBitPerOrdinal) {
  EXPECT_EQ(TMethodTypes({TMethodType::mtAny}).Bits(), 0x01);
  EXPECT_EQ(TMethodTypes({TMethodType::mtGet, TMethodType::mtPatch}).Bits(), 0x42);
  EXPECT_EQ(TLogOptionsHelper::All().Bits(), 0x07);
}

TEST(TRouterUnitTest, PathSuffixIsTheLastOfTwoOrMoreParts) {
  const std::pair<std::string, std::string> Cases[] = {
      {"/profiles/profile", "profile"}, {"/ping", ""}, {"/a/b/c", "c"}, {"/", ""}, {"/a/", ""}};
  for (const auto& [Path, Suffix] : Cases) {
    Tavro::Test::TFakeWebRequest Request;
    Request.FPath = Path;
    EXPECT_EQ(TWebRequestHelper::GetPathSuffix(Request), Suffix) << Path;
  }
}

TEST(TRouterUnitTest, MethodTypeIgnoresCase) {
  const std::pair<std::string, TMethodType> Cases[] = {
      {"GET", TMethodType::mtGet},       {"post", TMethodType::mtPost},
      {"Delete", TMethodType::mtDelete}, {"PATCH", TMethodType::mtPatch},
      {"HEAD", TMethodType::mtHead},     {"PUT", TMethodType::mtPut},
      {"OPTIONS", TMethodType::mtAny},   {"", TMethodType::mtAny}};
  for (const auto& [Method, Kind] : Cases) {
    Tavro::Test::TFakeWebRequest Request;
    Request.FMethod = Method;
    EXPECT_EQ(TWebRequestHelper::GetMethodType(Request), Kind) << Method;
  }
  Tavro::Test::TFakeWebRequest Post;
  Post.FMethod = "POST";
  EXPECT_TRUE(TWebRequestHelper::IsPost(Post));
}

} // namespace

namespace {

// Many threads, each with its own connection, send a mix of requests whose answers depend on the
// request itself; each must get exactly its own answer back, whatever runs beside it.
TEST_F(TRouterTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  constexpr int cThreads = 32;
  constexpr int cRequestsPerThread = 150;
  struct TExpected {
    int Status;
    std::string Body;
  };
  struct TSent {
    httplib::Result Result;
    TExpected Expected;
  };
  // Sends request number AIndex of thread AThread; answers the result and what it must be.
  const auto Send = [](httplib::Client& AClient, int AThread, int AIndex) -> TSent {
    const std::string Id = std::to_string(AThread * 1000 + AIndex);
    const std::string IdBody = "{\"Id\":" + Id + "}";
    switch ((AThread + AIndex) % 6) {
    case 0:
      return {AClient.Post("/test/echo", IdBody, "application/json"),
              {200, "{\"StatusCode\":0,\"Results\":" + IdBody + "}"}};
    case 1:
      return {AClient.Post("/test/echo", IdBody, "text/plain"),
              {400, "Content-Type must be: application/json"}};
    case 2:
      return {AClient.Get("/test/missing/" + Id), {404, ""}};
    case 3:
      return {AClient.Post("/test/echo", "{\"Id\":" + Id, "application/json"),
              {422, "Request does not contain JSON"}};
    case 4:
      return {AClient.Post("/test/boom", IdBody, "application/json"),
              {500, "EConvertError: Boom " + Id}};
    default: {
      const int Code = 400 + (AThread * 7 + AIndex) % 100;
      const std::string Body =
          "{\"Code\":" + std::to_string(Code) + ",\"Text\":\"Status " + Id + "\"}";
      return {AClient.Post("/test/status", Body, "application/json"), {Code, "Status " + Id}};
    }
    }
  };
  std::atomic<int> Failures = 0;
  std::atomic<int> Checked = 0;
  std::vector<std::thread> Threads;
  for (int T = 0; T < cThreads; ++T) {
    Threads.emplace_back([&, T] {
      auto ThreadClient = Listener->NewClient();
      for (int I = 0; I < cRequestsPerThread; ++I) {
        const auto [Result, Expected] = Send(*ThreadClient, T, I);
        const bool Matches = Result && Result->status == Expected.Status &&
                             (Expected.Status == 404 ? IsPageNotFoundMessage(Result->body)
                                                     : Result->body == Expected.Body);
        ++Checked;
        if (!Matches && ++Failures <= 5)
          ADD_FAILURE() << "thread " << T << " request " << I << ": "
                        << (Result ? std::to_string(Result->status) + " " + Result->body
                                   : httplib::to_string(Result.error()));
      }
    });
  }
  for (auto& Thread : Threads)
    Thread.join();
  EXPECT_EQ(Checked, cThreads * cRequestsPerThread);
  EXPECT_EQ(Failures, 0);
}

} // namespace

namespace {

// A page the user opens in a browser can make the browser send requests here; browsers mark
// them with Origin, which native clients do not send.
TEST_F(TRouterTest, RequestsFromWebPagesAreRefused) {
  TLogCapture::Instance().Clear();
  const auto Ping = Client->Get("/ping", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(Ping);
  EXPECT_EQ(Ping->status, 403);
  EXPECT_EQ(Ping->body, cWebPageRefusedMessage);
  const auto Post =
      Client->Post("/test/boom", {{"Origin", "null"}}, "{\"Id\":1}", "application/json");
  ASSERT_TRUE(Post);
  EXPECT_EQ(Post->status, 403);
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "Refused GET /ping from 127.0.0.1: it was sent by a web page "
                          "(Origin: http://evil.example)",
                          "Refused POST /test/boom from 127.0.0.1: it was sent by a web page "
                          "(Origin: null)"}));
  // A router that serves web pages on purpose serves them.
  Nimbo().SetAllowCORS(true);
  const auto Allowed = Client->Get("/ping", {{"Origin", "http://ide.example"}});
  ASSERT_TRUE(Allowed);
  EXPECT_EQ(Allowed->status, 200);
}

// Where a body ends must be beyond doubt, or a proxy in front and this listener read two
// different requests from the same bytes.
TEST_F(TRouterTest, AmbiguousFramingIsRefused) {
  const std::string Head =
      "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::string Framings[] = {
      "Content-Length: 8\r\nContent-Length: 8\r\n",
      "Content-Length: 8\r\nContent-Length: 9\r\n",
      "Content-Length: 8\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: chunked\r\nContent-Length: 8\r\n",
      "Content-Length: +8\r\n",
      "Content-Length: 0x8\r\n",
  };
  for (const auto& Framing : Framings) {
    SCOPED_TRACE(Framing);
    const auto Response = SendRaw(Listener->Port(), Head + Framing + "\r\n{\"Id\":1}");
    EXPECT_EQ(Response.Status, 400);
    EXPECT_EQ(Response.Header("Connection"), "close");
    EXPECT_EQ(Response.Body.find("StatusCode"), std::string::npos);
  }
  const auto Ping = Client->Get("/ping");
  ASSERT_TRUE(Ping);
  EXPECT_EQ(Ping->status, 200);
}

// Every byte of a request that is not body counts against the header limit, wherever the
// client puts it: chunk extensions and trailer fields too.
TEST_F(TRouterTest, FramingBeyondTheHeaderCountsAgainstTheHeaderLimit) {
  const std::string Post =
      "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::string Chunked = Post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string Body = "{\"Id\":1}";
  const auto ChunkWith = [&](const std::string& AExtension) {
    return "8" + AExtension + "\r\n" + Body + "\r\n";
  };
  const std::string Extension1K = ";n=" + std::string(1021, 'e');
  std::string ManyExtensions;
  for (int I = 0; I < 70; ++I)
    ManyExtensions += "1" + Extension1K + "\r\n{\r\n";
  struct TCase {
    std::string Name;
    std::string Request;
    int Status;
  };
  const TCase Cases[] = {
      {"small extension and trailer", Chunked + ChunkWith(";a=b") + "0;c=d\r\nT: v\r\n\r\n", 200},
      {"60 KiB of extensions",
       Chunked + ChunkWith(";n=" + std::string(60 * 1024, 'e')) + "0\r\n\r\n", 200},
      {"one 70 KiB extension",
       Chunked + ChunkWith(";n=" + std::string(70 * 1024, 'e')) + "0\r\n\r\n", 431},
      {"70 extensions of 1 KiB", Chunked + ManyExtensions + "0\r\n\r\n", 431},
      {"70 KiB extension on the last chunk",
       Chunked + ChunkWith("") + "0;n=" + std::string(70 * 1024, 'e') + "\r\n\r\n", 431},
      {"70 KiB trailer",
       Chunked + ChunkWith("") + "0\r\nT: " + std::string(70 * 1024, 't') + "\r\n\r\n", 431},
      {"header and trailer together",
       Post + "X: " + std::string(40 * 1024, 'h') + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
           ChunkWith("") + "0\r\nT: " + std::string(30 * 1024, 't') + "\r\n\r\n",
       431},
      {"gzip", Post + "Transfer-Encoding: gzip\r\n\r\n" + Body, 501},
      {"gzip, chunked",
       Post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + ChunkWith("") + "0\r\n\r\n", 501},
      {"chunked, chunked",
       Post + "Transfer-Encoding: chunked, chunked\r\n\r\n" + ChunkWith("") + "0\r\n\r\n", 501},
      {"HTTP/1.1 without Host", "GET /ping HTTP/1.1\r\n\r\n", 400},
      {"HTTP/1.1 with two Hosts", "GET /ping HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/1.1 with an empty Host", "GET /ping HTTP/1.1\r\nHost:\r\n\r\n", 200},
      {"HTTP/1.0 without Host", "GET /ping HTTP/1.0\r\n\r\n", 200},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const auto Response = SendRaw(Listener->Port(), Case.Request);
    EXPECT_EQ(Response.Status, Case.Status);
    if (Case.Status != 200) {
      EXPECT_EQ(Response.Header("Connection"), "close");
    }
    // A request answered without the socket is answered alike.
    const std::string Answered = NB::Test::AnswerRequests(Case.Request, "10.0.0.1");
    EXPECT_EQ(Answered.substr(0, 12), "HTTP/1.1 " + std::to_string(Case.Status));
  }
}

// A request that is over the limit is answered then, not once the client has sent it all; what
// it still sends is read only so far.
TEST_F(TRouterTest, AnOversizedChunkExtensionIsRefusedBeforeItEnds) {
  const std::string Request =
      "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n8;n=" +
      std::string(64 * 1024 * 1024, 'e') + "\r\n{\"Id\":1}\r\n0\r\n\r\n";
  size_t Sent = 0;
  const auto Response = SendRaw(Listener->Port(), Request, true, &Sent);
  EXPECT_EQ(Response.Status, 431);
  EXPECT_LT(Sent, 32u * 1024 * 1024);
}

std::string EchoBodyOfSize(size_t ASize) {
  const std::string Frame = "{\"Id\":\"\"}";
  return "{\"Id\":\"" + std::string(ASize - Frame.size(), 'x') + "\"}";
}

std::string Chunked(const std::string& ABody) {
  std::string Encoded;
  constexpr size_t cChunk = 64 * 1024;
  for (size_t At = 0; At < ABody.size(); At += cChunk) {
    const std::string Piece = ABody.substr(At, cChunk);
    char Size[32];
    std::snprintf(Size, sizeof Size, "%zx\r\n", Piece.size());
    Encoded += Size + Piece + "\r\n";
  }
  return Encoded + "0\r\n\r\n";
}

TEST_F(TRouterTest, BodiesAreLimitedTo1MiB) {
  const size_t cLimit = 1024 * 1024;
  const auto Fits = Client->Post("/test/echo", EchoBodyOfSize(cLimit), "application/json");
  ASSERT_TRUE(Fits);
  EXPECT_EQ(Fits->status, 200);
  const auto Large = Client->Post("/test/echo", EchoBodyOfSize(cLimit + 1), "application/json");
  ASSERT_TRUE(Large);
  EXPECT_EQ(Large->status, 413);
  EXPECT_EQ(Large->body, "Request body is larger than 1048576 bytes");
  const std::string Head =
      "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const auto ChunkedLarge = SendRaw(Listener->Port(), Head + Chunked(EchoBodyOfSize(2 * cLimit)));
  EXPECT_EQ(ChunkedLarge.Status, 413);
  const auto ChunkedSmall = SendRaw(Listener->Port(), Head + Chunked(EchoBodyOfSize(100)));
  EXPECT_EQ(ChunkedSmall.Status, 200);
  // The refused bodies were read past: the connection that carried one still serves.
  const auto Ping = Client->Get("/ping");
  ASSERT_TRUE(Ping);
  EXPECT_EQ(Ping->status, 200);
}

} // namespace
