/*
 * Gives the web tests a listener on a port the system chooses, raw HTTP over plain sockets, JSON
 * requests with built-in checks, a way to occupy a port and a record of log lines. Raw answers
 * pass through a buffer: one answer is cut off its front and the rest stays for the next, which is
 * how several answers on one connection are told apart. The log listeners for the router and the
 * application write to one shared list behind a lock, and the fixture empties it after starting
 * its listener.
 */
#include "Tavro.Test.Http.h"

#include "NB.Core.h"
#include "Tavro.Logger.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Tavro::Test {

TTestListener::TTestListener() {
  FServer.SetPort(0);
  FServer.SetIsActive(true);
  // A failed start shows only in the state, not as an exception, so it is checked here; front()
  // below also needs at least one binding.
  if (!FServer.GetIsActive() || FServer.GetBindings().empty())
    throw std::runtime_error("the test listener did not start");
  FPort = FServer.GetBindings().front().Port;
}

TTestListener::~TTestListener() {
  FServer.SetIsActive(false);
}

std::unique_ptr<httplib::Client> TTestListener::NewClient() const {
  auto Client = std::make_unique<httplib::Client>("127.0.0.1", FPort);
  Client->set_read_timeout(10, 0);
  // Requests of one client share a connection where the listener allows it, and without Nagle's
  // algorithm small requests are sent without delay.
  Client->set_keep_alive(true);
  Client->set_tcp_nodelay(true);
  return Client;
}

std::string TRawResponse::Header(const std::string& AName) const {
  const auto It = Headers.find(AName);
  // An absent header and an empty one both read as an empty string.
  return It == Headers.end() ? std::string() : It->second;
}

namespace {

// Owns one TCP connection and closes it at the end. A constructor step that fails leaves
// Connected() false, which the callers check before they send.
class TSocket {
public:
  explicit TSocket(int APort, const std::string& AFrom = "", const std::string& ATo = "127.0.0.1")
      : FHandle(socket(AF_INET, SOCK_STREAM, 0)) {
    if (!AFrom.empty() && !BindTo(AFrom))
      return;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(APort));
    if (inet_pton(AF_INET, ATo.c_str(), &Address.sin_addr) != 1)
      return;
    // Bounds each single receive, not the whole answer: data that keeps arriving can take longer
    // than 10 s.
    timeval Timeout{10, 0};
    setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
    FConnected = connect(FHandle, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
  }
  ~TSocket() { close(FHandle); }
  bool Connected() const { return FConnected; }
  // The bytes sent before the peer stopped taking them.
  size_t Send(const std::string& AData) {
    size_t Sent = 0;
    // One send may take only part of the data, so the loop goes on from what was taken.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a signal that
    // would end the test process.
    while (Sent < AData.size()) {
      const ssize_t Now = send(FHandle, AData.data() + Sent, AData.size() - Sent, MSG_NOSIGNAL);
      if (Now <= 0)
        break;
      Sent += static_cast<size_t>(Now);
    }
    return Sent;
  }
  // Appends what arrives to ABuffer; false at the end of the stream or on a timeout.
  bool Receive(std::string& ABuffer) {
    char Chunk[4096];
    const ssize_t Now = recv(FHandle, Chunk, sizeof Chunk, 0);
    if (Now <= 0)
      return false;
    ABuffer.append(Chunk, static_cast<size_t>(Now));
    return true;
  }

private:
  int FHandle;
  bool FConnected = false;

  bool BindTo(const std::string& AAddress) {
    // The port stays 0, so only the address is fixed and the system chooses the source port.
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    return inet_pton(AF_INET, AAddress.c_str(), &Address.sin_addr) == 1 &&
           bind(FHandle, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
  }
};

// Expects the head without its closing blank line, so the last header has no line end. In
// "HTTP/1.1 200 OK" the first space is at 8, and atoi reads from 9 up to the next space: 200.
void ParseHead(const std::string& AHead, TRawResponse& AResponse) {
  size_t LineEnd = AHead.find("\r\n");
  const std::string StatusLine = AHead.substr(0, LineEnd);
  const size_t Space = StatusLine.find(' ');
  if (Space != std::string::npos)
    AResponse.Status = std::atoi(StatusLine.c_str() + Space + 1);
  while (LineEnd != std::string::npos && LineEnd + 2 < AHead.size()) {
    const size_t Start = LineEnd + 2;
    LineEnd = AHead.find("\r\n", Start);
    // For the last line LineEnd is npos; the difference is then a huge count, which substr cuts to
    // the rest of the text.
    const std::string Line = AHead.substr(Start, LineEnd - Start);
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos)
      continue;
    // Skips the spaces after the colon: in "Host: x" the colon is at 4 and the value starts at 6.
    // A line with nothing but spaces there gets an empty value.
    const size_t ValueStart = Line.find_first_not_of(' ', Colon + 1);
    AResponse.Headers.emplace(Line.substr(0, Colon), ValueStart == std::string::npos
                                                         ? std::string()
                                                         : Line.substr(ValueStart));
  }
}

} // namespace

namespace {

// Takes one answer off the front of ABuffer, receiving more as needed; false when none came.
bool TakeResponse(TSocket& ASocket, std::string& ABuffer, bool AExpectBody,
                  TRawResponse& AResponse) {
  size_t HeadEnd;
  // Looks in the buffer before receiving, since an earlier receive may already have brought this
  // answer along.
  while ((HeadEnd = ABuffer.find("\r\n\r\n")) == std::string::npos)
    if (!ASocket.Receive(ABuffer))
      return false;
  ParseHead(ABuffer.substr(0, HeadEnd), AResponse);
  ABuffer.erase(0, HeadEnd + 4);
  // The body's length comes from Content-Length alone; without that header it is 0. AExpectBody
  // false is for answers that name a length but send no body, as those to HEAD do.
  const size_t Length =
      AExpectBody ? std::strtoul(AResponse.Header("Content-Length").c_str(), nullptr, 10) : 0;
  // When the stream ends early the loop stops, and the answer still counts, with the part of the
  // body that came.
  while (ABuffer.size() < Length)
    if (!ASocket.Receive(ABuffer))
      break;
  AResponse.Body = ABuffer.substr(0, Length);
  ABuffer.erase(0, std::min(Length, ABuffer.size()));
  return true;
}

} // namespace

TRawResponse SendRaw(int APort, const std::string& ARequest, bool AExpectBody, size_t* ASent) {
  TRawResponse Response;
  TSocket Socket(APort);
  if (!Socket.Connected())
    return Response;
  // The listener may answer and close before it has taken the whole request, so the count is
  // reported and the answer is read in either case.
  const size_t Sent = Socket.Send(ARequest);
  if (ASent)
    *ASent = Sent;
  std::string Buffer;
  TakeResponse(Socket, Buffer, AExpectBody, Response);
  return Response;
}

TRawResponse SendRawFrom(const std::string& AFrom, const std::string& ATo, int APort,
                         const std::string& ARequest, size_t* ASent) {
  TRawResponse Response;
  TSocket Socket(APort, AFrom, ATo);
  if (!Socket.Connected())
    return Response;
  const size_t Sent = Socket.Send(ARequest);
  if (ASent)
    *ASent = Sent;
  std::string Buffer;
  TakeResponse(Socket, Buffer, true, Response);
  return Response;
}

std::vector<TRawResponse> SendRawAll(int APort, const std::string& ARequests) {
  std::vector<TRawResponse> Responses;
  TSocket Socket(APort);
  if (!Socket.Connected())
    return Responses;
  Socket.Send(ARequests);
  std::string Buffer;
  // Ends when no further head arrives. Unless the last request makes the listener close the
  // connection, that takes the 10 s receive timeout. A new response for each turn keeps headers of
  // one answer out of the next.
  for (TRawResponse Response; TakeResponse(Socket, Buffer, true, Response);
       Response = TRawResponse())
    Responses.push_back(std::move(Response));
  return Responses;
}

int FreePort() {
  const int Handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  // The wildcard, as the listener binds: a port taken on any address is never handed out.
  Address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t Size = sizeof Address;
  bind(Handle, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  // The bind to port 0 made the system choose; the number is read back here and the socket closed,
  // so that the caller can bind the port itself.
  getsockname(Handle, reinterpret_cast<sockaddr*>(&Address), &Size);
  close(Handle);
  return ntohs(Address.sin_port);
}

// Holds the port until destroyed and accepts nothing. FBound stays false when the port was already
// taken.
TPortBlocker::TPortBlocker(int APort) : FHandle(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_ANY);
  Address.sin_port = htons(static_cast<uint16_t>(APort));
  FBound = bind(FHandle, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0 &&
           listen(FHandle, 1) == 0;
}

TPortBlocker::~TPortBlocker() {
  close(FHandle);
}

TLogCapture& TLogCapture::Instance() {
  static TLogCapture Capture;
  return Capture;
}

void TLogCapture::Add(const std::string& ALine) {
  std::lock_guard Guard(FLock);
  FLines.push_back(ALine);
}

void TLogCapture::Clear() {
  std::lock_guard Guard(FLock);
  FLines.clear();
}

std::vector<std::string> TLogCapture::Lines() const {
  std::lock_guard Guard(FLock);
  // A copy made under the lock, so the caller can go through it while other threads add lines.
  return FLines;
}

bool TLogCapture::Contains(const std::string& ALine) const {
  const auto Copy = Lines();
  // Compares whole lines; a part of a line does not match.
  return std::find(Copy.begin(), Copy.end(), ALine) != Copy.end();
}

namespace {

class TRouterCapture : public NB::IWebLogListener {
public:
  void Log(const std::string& AMsg) override { TLogCapture::Instance().Add(AMsg); }
};

class TApplicationLogCapture : public ILogListener {
public:
  void Log(const std::string& AMsg, TLogLevel) override { TLogCapture::Instance().Add(AMsg); }
};

} // namespace

// Connects once per process, however many tests ask: a second listener would record each line
// twice.
void CaptureApplicationLog() {
  static std::once_flag Connected;
  std::call_once(Connected,
                 [] { TLogger::AddListener(std::make_shared<TApplicationLogCapture>()); });
}

void CaptureRouterLog() {
  static std::once_flag Connected;
  std::call_once(Connected, [] { NB::Nimbo().AddLogListener(std::make_shared<TRouterCapture>()); });
}

namespace {
OV::TJSON CheckedJSON(const httplib::Result& AResponse, int AStatus) {
  EXPECT_TRUE(AResponse);
  // The check above records a failure but does not return, so this keeps the empty result from
  // being dereferenced.
  if (!AResponse)
    return OV::TJSON(OV::TJSON::value_t::discarded);
  EXPECT_EQ(AResponse->status, AStatus) << AResponse->body;
  if (AStatus == 200) {
    EXPECT_EQ(AResponse->get_header_value("Content-Type"), "application/json");
  }
  return OV::TJSONHelper::Parse(AResponse->body);
}
} // namespace

OV::TJSON GetJSON(httplib::Client& AClient, const std::string& APath, int AStatus) {
  return CheckedJSON(AClient.Get(APath), AStatus);
}

OV::TJSON PostJSON(httplib::Client& AClient, const std::string& APath, const std::string& ABody,
                   int AStatus) {
  return CheckedJSON(AClient.Post(APath, ABody, "application/json"), AStatus);
}

void TListenerTest::StartListener() {
  Listener = std::make_unique<TTestListener>();
  Client = Listener->NewClient();
  // Cleared last, so that lines logged while the listener started are not taken for the test's
  // own.
  TLogCapture::Instance().Clear();
}

void TListenerTest::TearDown() {
  // The client goes first, so its kept connection is closed before the listener is switched off.
  Client.reset();
  Listener.reset();
}

} // namespace Tavro::Test
