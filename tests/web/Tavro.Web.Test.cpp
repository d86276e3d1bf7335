#include "NB.LogMask.h"
#include "NB.Nimbo.h"
#include "OV.Base64.Helpers.h"
#include "Tavro.Config.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Routes.h"
#include "Tavro.Web.h"

#include <gtest/gtest.h>

namespace {

using Tavro::Test::TLogCapture;

class TJSONTest : public Tavro::Test::TListenerTest {
protected:
  void SetUp() override {
    Tavro::Test::RegisterTestRoutes();
    StartListener();
  }
};

TEST_F(TJSONTest, PingAnswersTheVersionInTheEnvelope) {
  const auto Response = Client->Get("/ping");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 200);
  EXPECT_EQ(Response->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Response->body,
            "{\"StatusCode\":0,\"Results\":\"" + Tavro::TTavroConfig::GetAppVersion() + "\"}");
}

TEST_F(TJSONTest, BodiesAreCheckedBeforeAnyRoute) {
  struct TCase {
    std::string ContentType;
    std::string Body;
    int Status;
    std::string Answer;
    std::string AnswerType;
  };
  const TCase Cases[] = {
      {"text/plain", "{\"Id\":1}", 400, "Content-Type must be: application/json", "text/html"},
      {"Application/JSON", "{\"Id\":1}", 400, "Content-Type must be: application/json",
       "text/html"},
      {"application/json", "", 422, "Request does not contain JSON", "text/html"},
      {"application/json", "{\"Id\":", 422, "Request does not contain JSON", "text/html"},
      {"application/json", "{\"Id\":1}", 200, "{\"StatusCode\":0,\"Results\":{\"Id\":1}}",
       "application/json"},
      {"application/json; charset=utf-8", "{\"Id\":[true,null]}", 200,
       "{\"StatusCode\":0,\"Results\":{\"Id\":[true,null]}}", "application/json"},
      {"application/json", "{\"Other\":1}", 200, "{\"StatusCode\":422,\"StatusText\":\"\"}",
       "application/json"},
      // A type a browser sends freely, with the JSON type hidden in a parameter or a suffix.
      {"text/plain; x=application/json", "{\"Id\":1}", 400,
       "Content-Type must be: application/json", "text/html"},
      {"application/jsonp", "{\"Id\":1}", 400, "Content-Type must be: application/json",
       "text/html"},
      {"application/json ;charset=utf-8", "{\"Id\":2}", 200,
       "{\"StatusCode\":0,\"Results\":{\"Id\":2}}", "application/json"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.ContentType + " " + Case.Body);
    const auto Response = Client->Post("/test/echo", Case.Body, Case.ContentType);
    ASSERT_TRUE(Response);
    EXPECT_EQ(Response->status, Case.Status);
    EXPECT_EQ(Response->body, Case.Answer);
    EXPECT_EQ(Response->get_header_value("Content-Type"), Case.AnswerType);
  }
}

// Nested containers are counted before any value is built: a deep body is no JSON to the service,
// and the service goes on answering.
TEST_F(TJSONTest, BodiesNestedDeeperThan64LevelsAreNotJSON) {
  const auto Nested = [](size_t ADepth) {
    return "{\"Id\":" + std::string(ADepth - 1, '[') + std::string(ADepth - 1, ']') + "}";
  };
  struct TCase {
    size_t Depth;
    int Status;
  };
  for (const TCase Case : {TCase{64, 200}, TCase{65, 422}, TCase{100000, 422}}) {
    SCOPED_TRACE(Case.Depth);
    const auto Response = Client->Post("/test/echo", Nested(Case.Depth), "application/json");
    ASSERT_TRUE(Response);
    EXPECT_EQ(Response->status, Case.Status);
    if (Case.Status == 422) {
      EXPECT_EQ(Response->body, "Request does not contain JSON");
    }
  }
  const auto Ping = Client->Get("/ping");
  ASSERT_TRUE(Ping);
  EXPECT_EQ(Ping->status, 200);
}

// A failing request logs its body: secrets are masked at any depth, long values are cut.
TEST_F(TJSONTest, LoggedBodiesHideSecretsAndStayShort) {
  TLogCapture::Instance().Clear();
  const std::string Long(5000, 'x');
  const std::string Body = "{\"Id\":1,\"password\":\"hunter2\",\"Nested\":[{\"apiToken\":\"t0k3n\","
                           "\"ClientSecret\":{\"v\":\"s3cr3t\"}}],\"Long\":\"" +
                           Long + "\"}";
  const auto Response = Client->Post("/test/boom", Body, "application/json");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 500);
  const std::string Mask = "\"*******************\"";
  // The long value is cut first, and then the line, after its first 4 KiB.
  const std::string Masked = "{\"Id\":1,\"password\":" + Mask +
                             ",\"Nested\":[{\"apiToken\":" + Mask + ",\"ClientSecret\":" + Mask +
                             "}],\"Long\":\"" + std::string(4096, 'x') + "\\u2026 (5000 bytes)\"}";
  const std::string Expected =
      "/test/boom (127.0.0.1 via 127.0.0.1:" + std::to_string(Listener->Port()) +
      ") - Request: " + Masked.substr(0, 4096) + "\u2026 (" + std::to_string(Masked.size()) +
      " bytes)";
  EXPECT_TRUE(TLogCapture::Instance().Contains(Expected));
  for (const auto& Line : TLogCapture::Instance().Lines())
    for (const std::string Secret : {"hunter2", "t0k3n", "s3cr3t"})
      EXPECT_EQ(Line.find(Secret), std::string::npos) << Line;
}

TEST(TLogMaskTest, TextIsCutAfter4KiBOnACharacterBoundary) {
  EXPECT_EQ(NB::TLogMask::Cut("short"), "short");
  EXPECT_EQ(NB::TLogMask::Cut(std::string(4096, 'a')), std::string(4096, 'a'));
  // "é" is two bytes; the one that would be split at the limit is left out whole.
  const std::string Text = std::string(4095, 'a') + "\xC3\xA9" + "b";
  EXPECT_EQ(NB::TLogMask::Cut(Text), std::string(4095, 'a') + "\u2026 (4098 bytes)");
  EXPECT_EQ(NB::TLogMask::Body("not json " + std::string(5000, 'z')),
            "not json " + std::string(4087, 'z') + "\u2026 (5009 bytes)");
}

TEST_F(TJSONTest, RefusedBodyRunsNoAction) {
  const auto Response = Client->Post("/test/boom", "{\"Id\":1}", "text/plain");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 400);
  EXPECT_EQ(Response->body, "Content-Type must be: application/json");
}

TEST_F(TJSONTest, GetReachesTheActionWithoutJSON) {
  const auto Response = Client->Get("/test/echo");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->body, "{\"StatusCode\":0,\"StatusText\":\"no JSON\"}");
}

TEST_F(TJSONTest, EnvelopeTextIsAsciiWithUnescapedSolidus) {
  const auto Response = Client->Get("/test/unicode");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->body,
            "{\"StatusCode\":0,\"Results\":{\"Text\":\"caf\\u00E9\",\"Path\":\"/a/b\"}}");
}

TEST_F(TJSONTest, ActionStatusBecomesTheHttpAnswer) {
  const auto Response = Client->Post("/test/status", "{\"Code\":418,\"Text\":\"Short and stout\"}",
                                     "application/json");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 418);
  EXPECT_EQ(Response->body, "Short and stout");
  EXPECT_EQ(Response->get_header_value("Content-Type"), "text/html");
}

TEST_F(TJSONTest, EnvelopeWriters) {
  NB::TWebResponse Response;
  Tavro::TTavroWebAction::SetResponse(Response, 903, "Failed \"x\"");
  EXPECT_EQ(Response.Content, "{\"StatusCode\":903,\"StatusText\":\"Failed \\\"x\\\"\"}");
  Tavro::TTavroWebAction::OKResponse(Response, "done");
  EXPECT_EQ(Response.Content, "{\"StatusCode\":0,\"StatusText\":\"done\"}");
  Tavro::TTavroWebAction::OKResponse(Response, OV::TJSON::array({1, "\xF0\x9F\x98\x80"}));
  EXPECT_EQ(Response.Content, "{\"StatusCode\":0,\"Results\":[1,\"\\uD83D\\uDE00\"]}");
  EXPECT_EQ(Response.StatusCode, 200);
  EXPECT_EQ(Response.ContentType, "");
}

// The answer written string by string is the answer OKResponse gives for the same array, whether
// the room set aside is too small, exact or generous.
TEST(TResultsArrayWriterTest, WritesWhatOKResponseWritesForTheSameStrings) {
  const std::vector<std::vector<std::string>> Arrays = {
      {},
      {""},
      {"eJwA\r\nAQID", "\"q\" \\ caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::string(5000, 'A')}};
  for (const auto& Strings : Arrays)
    for (const size_t Room : {size_t(0), size_t(40), size_t(1) << 20}) {
      NB::TWebResponse Expected;
      Tavro::TTavroWebAction::OKResponse(Expected, OV::TJSON(Strings));
      Tavro::TResultsArrayWriter Writer(Room);
      for (const auto& Text : Strings)
        Writer.AddString(Text);
      NB::TWebResponse Written;
      Writer.Finish(Written);
      EXPECT_EQ(Written.Content, Expected.Content) << Room;
    }
}

// Bytes encoded straight into the answer give the text that encoding them first and adding the
// text gives: line breaks after every 57 bytes, the last line short or full, and inputs large
// enough to be encoded on several cores.
TEST(TResultsArrayWriterTest, Base64WrittenInPlaceIsTheEncodedText) {
  for (const size_t Length : {0, 1, 2, 3, 56, 57, 58, 114, 115, 1000, 57 << 14, (57 << 15) + 5}) {
    std::string Bytes(Length, '\0');
    for (size_t I = 0; I < Length; ++I)
      Bytes[I] = static_cast<char>((I * 7919) >> 3);
    Tavro::TResultsArrayWriter InPlace(0), Encoded(0);
    for (auto* Writer : {&InPlace, &Encoded})
      Writer->AddString("first");
    InPlace.AddBase64(Bytes);
    Encoded.AddString(OV::TBase64Helper::Encode(Bytes.data(), Bytes.size()));
    NB::TWebResponse A, B;
    InPlace.Finish(A);
    Encoded.Finish(B);
    EXPECT_EQ(A.Content, B.Content) << Length;
  }
}

TEST(TJSONUnitTest, JSONActionWithoutJSONMiddlewareAnswersAnEmpty200) {
  NB::TNimbo Router;
  Router.Route({NB::TMethodType::mtGet}, "/ping", std::make_shared<Tavro::TPingAction>());
  Tavro::Test::TFakeWebRequest Request;
  Request.FPath = "/ping";
  NB::TWebResponse Response;
  Router.HandleRequest(Request, Response);
  EXPECT_EQ(Response.StatusCode, 200);
  EXPECT_EQ(Response.Content, "");
  EXPECT_EQ(Response.ContentType, "");
}

TEST_F(TJSONTest, LoggerMiddlewareLogsListedPathsIgnoringCase) {
  const auto Response = Client->Post("/TEST/Logged", "{\"a\":1}", "application/json");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 404);
  EXPECT_EQ(TLogCapture::Instance().Lines(),
            (std::vector<std::string>{"Path: /TEST/Logged", "Request:", "{\"a\":1}"}));
  TLogCapture::Instance().Clear();
  ASSERT_TRUE(Client->Post("/test/echo", "{\"Id\":1}", "application/json"));
  EXPECT_TRUE(TLogCapture::Instance().Lines().empty());
}

} // namespace
