#include "NB.StandaloneServer.h"
#include "OV.Json.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Routes.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

using Tavro::Test::SendRawAll;

// The request line and header of a request to /ping that closes the connection after its answer.
std::string Ping(const std::string& AVersion = "HTTP/1.1") {
  return "GET /ping " + AVersion + "\r\nHost: x\r\nConnection: close\r\n\r\n";
}

// A chunked POST to /test/echo whose one chunk line is AChunkLine (for the body "{}").
std::string ChunkedEcho(const std::string& AChunkLine) {
  return "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
         AChunkLine + "\r\n{}\r\n0\r\n\r\n";
}

const std::string cEcho =
    "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
    "Content-Length: 8\r\n\r\n{\"Id\":1}";

struct TProtocolCase {
  std::string Name;
  std::string Bytes;
  // The status of each answer, in order; the listener closes the connection after the last.
  std::vector<int> Statuses;
};

class TProtocolTest : public Tavro::Test::TListenerTest {
protected:
  void SetUp() override {
    Tavro::Test::RegisterTestRoutes();
    StartListener();
  }
};

} // namespace

// How the listener reads what RFC 9112 and 9110 say a server must or should take, or refuse.
TEST_F(TProtocolTest, RequestsAreReadAsRFC9112Says) {
  const TProtocolCase Cases[] = {
      {"an empty line before the request line", "\r\n" + Ping(), {200}},
      {"several empty lines before it", "\r\n\r\n\r\n" + Ping(), {200}},
      {"an empty line after a body, then a pipelined request", cEcho + "\r\n" + Ping(), {200, 200}},
      {"empty lines between pipelined requests",
       cEcho + "\r\n\r\n" + cEcho + "\r\n" + Ping(),
       {200, 200, 200}},
      {"an unknown method: REPORT", "REPORT /ping HTTP/1.1\r\nHost: x\r\n\r\n", {501}},
      {"an unknown method: PURGE", "PURGE /ping HTTP/1.1\r\nHost: x\r\n\r\n", {501}},
      {"an unknown method: QUERY",
       "QUERY /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}",
       {501}},
      {"HTTP/1.2, served as 1.1", Ping("HTTP/1.2"), {200}},
      {"HTTP/1.9, then a pipelined request",
       "GET /ping HTTP/1.9\r\nHost: x\r\n\r\n" + Ping(),
       {200, 200}},
      {"HTTP/2.0", Ping("HTTP/2.0"), {505}},
      {"HTTP/3.0", Ping("HTTP/3.0"), {505}},
      {"a folded header line", "GET /ping HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", {400}},
      {"a folded header line with a tab",
       "GET /ping HTTP/1.1\r\nX-A: a\r\n\tb\r\nHost: x\r\n\r\n",
       {400}},
      {"white space before the first field", "GET /ping HTTP/1.1\r\n Host: x\r\n\r\n", {400}},
      {"a bare LF ending a header line", "GET /ping HTTP/1.1\r\nHost: x\n\r\n\r\n", {400}},
      {"an unbalanced quote in a chunk extension", ChunkedEcho("2;a=\"b"), {400}},
      {"an unbalanced quote in the last chunk's extension",
       "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0;a=\"b\r\n\r\n",
       {400}},
      {"a bare LF inside a quoted chunk extension", ChunkedEcho("2;a=\"b\nc\""), {400}},
      {"a control character inside a quoted chunk extension", ChunkedEcho("2;a=\"b\x01\""), {400}},
      {"a quoted chunk extension", ChunkedEcho("2;a=\"b c\";d=e"), {200}},
      {"a quoted chunk extension with an escaped quote", ChunkedEcho("2;a=\"b\\\"c\""), {200}},
      {"HTTP/1.0 with Transfer-Encoding: chunked",
       "POST /test/echo HTTP/1.0\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" +
           Ping(),
       {400}},
      {"UTF-8 in the path", "GET /p\xC3\xA9ng HTTP/1.1\r\nHost: x\r\n\r\n", {400}},
      {"UTF-8 in the query", "GET /ping?q=\xC3\xA9 HTTP/1.1\r\nHost: x\r\n\r\n", {400}},
      {"a percent-encoded path",
       "GET /p%C3%A9ng HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       {404}},
      // Kept as they were: request smuggling shapes.
      {"two lengths",
       "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       {400}},
      {"a length beside a transfer coding",
       "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       {400}},
      {"another transfer coding",
       "POST /test/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       {501}},
  };
  for (const TProtocolCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const auto Responses = SendRawAll(Listener->Port(), Case.Bytes);
    std::vector<int> Statuses;
    for (const auto& Response : Responses)
      Statuses.push_back(Response.Status);
    EXPECT_EQ(Statuses, Case.Statuses);
    // A refusal, and the last answer, close the connection.
    if (!Responses.empty()) {
      EXPECT_EQ(Responses.back().Header("Connection"), "close");
    }
  }
}

TEST_F(TProtocolTest, RefusalsSayWhy) {
  EXPECT_EQ(SendRawAll(Listener->Port(), Ping("HTTP/2.0")).at(0).Body,
            "HTTP/2 and later are not served here; use HTTP/1.1");
  EXPECT_EQ(SendRawAll(Listener->Port(), "PURGE /ping HTTP/1.1\r\nHost: x\r\n\r\n").at(0).Body,
            "The request method is not implemented");
  EXPECT_EQ(SendRawAll(Listener->Port(), "POST /test/echo HTTP/1.0\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                .at(0)
                .Body,
            "An HTTP/1.0 request cannot carry Transfer-Encoding");
}

// Clients keep an idle connection for less than the hint; the listener keeps it as long.
TEST_F(TProtocolTest, KeepAliveHintIsTheIdleTimeoutOfAtLeastFiveSeconds) {
  static_assert(NB::TNimboStandaloneServer::cKeepAliveTimeout >= std::chrono::seconds(5));
  const auto Responses =
      SendRawAll(Listener->Port(), "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n" + Ping());
  ASSERT_EQ(Responses.size(), 2u);
  EXPECT_EQ(Responses[0].Header("Keep-Alive"),
            "timeout=" + std::to_string(NB::TNimboStandaloneServer::cKeepAliveTimeout.count()) +
                ", max=1000");
}

// Node's fetch keeps a connection for 2 s less than the hint, and not at all for 2 s or less:
// sequential requests must share its connections. It opens a second one for the second request
// (the first is not back in its pool yet), against any server; with a hint of 2 s, it opens 72.
TEST_F(TProtocolTest, NodesFetchReusesTheConnection) {
  if (std::string(TAVRO_NODE).empty())
    FAIL() << "Node is not installed: run scripts/bootstrap";
  const std::string Command = std::string(TAVRO_NODE) + " " + TAVRO_FETCH_SCRIPT + " " +
                              std::to_string(Listener->Port()) + " 72 2>&1";
  std::string Output;
  if (FILE* Pipe = popen(Command.c_str(), "r")) {
    char Chunk[512];
    while (const size_t Read = fread(Chunk, 1, sizeof Chunk, Pipe))
      Output.append(Chunk, Read);
    pclose(Pipe);
  }
  const auto Line = OV::TJSON::parse(Output, nullptr, false);
  ASSERT_TRUE(Line.is_object()) << Command << ": " << Output;
  EXPECT_EQ(Line["ok"], 72);
  EXPECT_LE(Line["connections"].get<int>(), 2) << Output;
}
