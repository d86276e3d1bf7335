#include "NB.StandaloneServer.h"

#include "NB.WebModule.h"
#include "OV.Exceptions.h"
#include "OV.FileDescriptor.h"
#include "OV.SysUtils.h"
#include "OV.ThreadPool.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace NB {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;

const std::string cBodyTooLargeMessage = "Request body is larger than " +
                                         std::to_string(TNimboStandaloneServer::cMaxBodyLength) +
                                         " bytes";
constexpr const char* cAmbiguousFramingMessage =
    "Request framing is ambiguous: one Content-Length of digits, or Transfer-Encoding alone";
constexpr const char* cHostCountMessage = "An HTTP/1.1 request carries exactly one Host header";
constexpr const char* cTransferCodingMessage =
    "Transfer codings other than chunked are not implemented";
constexpr auto cLingerTimeout = std::chrono::seconds(2);
constexpr size_t cLingerBudget =
    TNimboStandaloneServer::cMaxHeaderLength + TNimboStandaloneServer::cMaxBodyLength;
constexpr const char* cNoWorkerMessage =
    "The server has no thread free for this request; try again";
// The methods a request may name; anything else is no request of ours.
const std::set<std::string> cKnownMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                             "CONNECT", "OPTIONS", "TRACE", "PATCH"};

bool IsWildcard(const std::string& AAddress) {
  return AAddress == "0.0.0.0" || AAddress == "::";
}

// IPv4 peers of a dual-stack socket arrive as ::ffff:a.b.c.d; they are named as IPv4.
asio::ip::address PlainAddress(const asio::ip::address& AAddress) {
  if (AAddress.is_v6() && AAddress.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, AAddress.to_v6());
  return AAddress;
}

// The connections one client may hold are counted together: an IPv6 host commonly holds a /64
// network whole, and could otherwise open connections from as many addresses as it likes.
asio::ip::address ClientGroup(const asio::ip::address& AAddress) {
  if (!AAddress.is_v6())
    return AAddress;
  auto Bytes = AAddress.to_v6().to_bytes();
  std::fill(Bytes.begin() + 8, Bytes.end(), 0);
  return asio::ip::address_v6(Bytes);
}

// Connections the listener holds at most: below the descriptor limit by a reserve, so that a
// request being served still finds descriptors for its files and tools.
size_t ConnectionCap() {
  const size_t Limit = OV::TDescriptorHelper::DescriptorLimit();
  const size_t Reserve = TNimboStandaloneServer::cReservedDescriptors;
  return Limit > 2 * Reserve ? Limit - Reserve : Limit / 2;
}

bool IsOutOfDescriptors(const beast::error_code& AError) {
  return AError == asio::error::no_descriptors ||
         AError == beast::error_code(ENFILE, beast::system_category());
}

bool IsDigits(const std::string& AText) {
  return !AText.empty() && AText.find_first_not_of("0123456789") == std::string::npos;
}

using TParsedRequest = http::request<http::string_body>;

// A peer and a proxy in front must agree on where a body ends: two lengths, a length that is no
// number, or a length beside a transfer coding let them disagree (request smuggling).
bool HasAmbiguousFraming(const TParsedRequest& ARequest) {
  const size_t Lengths = ARequest.count(http::field::content_length);
  if (Lengths == 0)
    return false;
  return Lengths > 1 || ARequest.count(http::field::transfer_encoding) > 0 ||
         !IsDigits(std::string(ARequest[http::field::content_length]));
}

// Only "chunked" alone is understood: a body in any other coding would be read as something it
// is not.
bool HasOtherTransferCoding(const TParsedRequest& ARequest) {
  if (ARequest.count(http::field::transfer_encoding) == 0)
    return false;
  if (ARequest.count(http::field::transfer_encoding) > 1)
    return true;
  const http::token_list Codings(ARequest[http::field::transfer_encoding]);
  auto It = Codings.begin();
  if (It == Codings.end() || !beast::iequals(*It, "chunked"))
    return true;
  return ++It != Codings.end();
}

// HTTP/1.1 names the host in every request, once: a request naming none, or two, can be read as
// meant for another site than the one it is checked for.
bool HasWrongHostCount(const TParsedRequest& ARequest) {
  return ARequest.version() >= 11 && ARequest.count(http::field::host) != 1;
}

// What a client sent of a request besides its body: the header, chunk lines with their
// extensions, and trailer fields. It is held to the header limit however it is spread out.
bool ExceedsHeaderLimit(size_t AConsumed, size_t ABodySize) {
  return AConsumed > ABodySize && AConsumed - ABodySize > TNimboStandaloneServer::cMaxHeaderLength;
}

// The request as the router sees it, read from the parsed message.
class TParsedWebRequest : public TWebRequest {
public:
  TParsedWebRequest(const TParsedRequest& ARequest, std::string ARemoteAddr)
      : FRequest(ARequest), FMethod(ARequest.method_string()),
        // The path as sent: routes match it exactly, so "%70ing" is not "/ping".
        FTarget(ARequest.target()), FPath(FTarget.substr(0, FTarget.find('?'))),
        FRemoteAddr(std::move(ARemoteAddr)) {}

  const std::string& Method() const override { return FMethod; }
  const std::string& PathInfo() const override { return FPath; }
  std::string Query() const override {
    const size_t Mark = FTarget.find('?');
    return Mark == std::string::npos ? std::string() : FTarget.substr(Mark + 1);
  }
  const std::string& RemoteAddr() const override { return FRemoteAddr; }
  std::string Host() const override { return GetFieldByName("Host"); }
  std::string ContentType() const override { return GetFieldByName("Content-Type"); }
  const std::string& Content() const override { return FRequest.body(); }
  std::string GetFieldByName(const std::string& AName) const override {
    const auto It = FRequest.find(AName);
    return It == FRequest.end() ? std::string() : std::string(It->value());
  }

private:
  const TParsedRequest& FRequest;
  const std::string FMethod;
  const std::string FTarget;
  const std::string FPath;
  const std::string FRemoteAddr;
};

// Header names in the order the earlier listener wrote them: sorted, ignoring case.
struct TNameLess {
  bool operator()(const std::string& A, const std::string& B) const {
    return OV::LowerCase(A) < OV::LowerCase(B);
  }
};

std::string ReasonOf(int AStatus) {
  if (AStatus == 418)
    return "I'm a teapot";
  const auto Reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(AStatus)));
  return Reason == "<unknown-status>" ? std::string("Internal Server Error") : std::string(Reason);
}

// What goes back for one request: the router's answer, or the listener's own refusal.
struct TAnswer {
  int Status = 200;
  std::string ContentType;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  bool Close = false;
};

TAnswer Refusal(int AStatus, const std::string& AMessage) {
  TAnswer Answer;
  Answer.Status = AStatus;
  if (!AMessage.empty())
    Answer.ContentType = "text/html";
  Answer.Body = AMessage;
  Answer.Close = true;
  return Answer;
}

// The refusal a request earns as soon as its header is read; none when it may go on.
std::optional<TAnswer> RefusalOfHeader(const TParsedRequest& ARequest) {
  if (!cKnownMethods.count(std::string(ARequest.method_string())))
    return Refusal(400, "");
  if (HasAmbiguousFraming(ARequest))
    return Refusal(400, cAmbiguousFramingMessage);
  if (HasWrongHostCount(ARequest))
    return Refusal(400, cHostCountMessage);
  if (HasOtherTransferCoding(ARequest))
    return Refusal(501, cTransferCodingMessage);
  return std::nullopt;
}

// The refusal for a request that could not be read to its end; none when the peer went away or
// sent nothing that could be a request (AHadInput false).
std::optional<TAnswer> RefusalOfReadError(const beast::error_code& AError, bool AHadInput) {
  if (AError == http::error::body_limit)
    return Refusal(413, cBodyTooLargeMessage);
  // A line the parser takes only whole (the header, a chunk line, the trailer) that outgrows the
  // buffer is as much over the limit as a header.
  if (AError == http::error::header_limit || AError == http::error::buffer_overflow)
    return Refusal(431, "");
  if (AError == http::error::bad_content_length || AError == http::error::bad_transfer_encoding)
    return Refusal(400, cAmbiguousFramingMessage);
  if (AError == http::error::end_of_stream || AError == asio::error::eof ||
      AError == asio::error::operation_aborted || AError == asio::error::connection_reset ||
      !AHadInput)
    return std::nullopt;
  return Refusal(400, "");
}

TAnswer Dispatch(const TParsedRequest& ARequest, const std::string& ARemoteAddr) {
  TParsedWebRequest Request(ARequest, ARemoteAddr);
  TWebResponse Response;
  bool Handled = false;
  TNimboWebModule::DefaultHandler(Request, Response, Handled);
  TAnswer Answer;
  Answer.Status = Response.StatusCode;
  Answer.ContentType = Response.ContentType;
  Answer.Body = std::move(Response.Content);
  Answer.Headers = std::move(Response.CustomHeaders);
  return Answer;
}

// Whether the connection closes once AAnswer (to ARequest, null for a request refused before it
// was read) is written, as the AServed-th answer on it.
bool ClosesAfter(const TAnswer& AAnswer, const TParsedRequest* ARequest, size_t AServed) {
  return AAnswer.Close || !ARequest || !ARequest->keep_alive() ||
         AServed >= TNimboStandaloneServer::cKeepAliveMaxCount;
}

std::shared_ptr<http::response<http::string_body>> BuildResponse(TAnswer& AAnswer, bool AClose,
                                                                 bool AIsHead) {
  auto Response = std::make_shared<http::response<http::string_body>>();
  Response->version(11);
  Response->result(static_cast<unsigned>(AAnswer.Status));
  Response->reason(ReasonOf(AAnswer.Status));
  std::multimap<std::string, std::string, TNameLess> Fields;
  for (auto& [Name, Value] : AAnswer.Headers)
    Fields.emplace(Name, Value);
  if (!AAnswer.ContentType.empty())
    Fields.emplace("Content-Type", AAnswer.ContentType);
  else if (!AAnswer.Body.empty())
    Fields.emplace("Content-Type", "text/plain");
  Fields.emplace("Content-Length", std::to_string(AAnswer.Body.size()));
  if (AClose)
    Fields.emplace("Connection", "close");
  else
    Fields.emplace("Keep-Alive",
                   "timeout=" + std::to_string(TNimboStandaloneServer::cKeepAliveTimeout.count()) +
                       ", max=" + std::to_string(TNimboStandaloneServer::cKeepAliveMaxCount));
  if (AIsHead)
    Fields.emplace("Accept-Ranges", "bytes");
  for (const auto& [Name, Value] : Fields)
    Response->insert(Name, Value);
  if (!AIsHead)
    Response->body() = std::move(AAnswer.Body);
  return Response;
}

// How fast an answer is taken: the bytes written over the last rate window, from the running
// totals of the writes (writes close together share one entry, so the list stays short).
class TWriteRate {
public:
  void Start(TClock::time_point ANow) {
    FStart = ANow;
    FTotal = 0;
    FTotals.assign(1, {ANow, 0});
  }

  // Counts AWritten; false when the writing has lasted a rate window and the last window carried
  // less than the minimum rate.
  bool Record(TClock::time_point ANow, size_t AWritten,
              const TNimboStandaloneServer::TWritePace& APace) {
    FTotal += AWritten;
    if (ANow - FTotals.back().first < APace.RateWindow / cEntriesPerWindow)
      FTotals.back().second = FTotal;
    else
      FTotals.emplace_back(ANow, FTotal);
    if (ANow - FStart < APace.RateWindow)
      return true;
    const auto WindowStart = ANow - APace.RateWindow;
    while (FTotals.size() > 1 && FTotals[1].first <= WindowStart)
      FTotals.pop_front();
    const size_t InWindow = FTotal - FTotals.front().second;
    const auto WindowMs = std::chrono::duration_cast<std::chrono::milliseconds>(APace.RateWindow);
    return InWindow * 1000 >= APace.MinRate * static_cast<size_t>(WindowMs.count());
  }

private:
  static constexpr int cEntriesPerWindow = 64;
  TClock::time_point FStart;
  size_t FTotal = 0;
  std::deque<std::pair<TClock::time_point, size_t>> FTotals;
};

// Requests whose actions never block are answered on the event loop: handing them to the pool
// would cost the light requests their speed.
bool AnswersAtOnce(const TParsedRequest& ARequest) {
  if (ARequest.method() != http::verb::get && ARequest.method() != http::verb::head)
    return false;
  const std::string_view Target(ARequest.target().data(), ARequest.target().size());
  const std::string_view Path = Target.substr(0, Target.find('?'));
  return Path == "/ping" || Path == "/info";
}

} // namespace

class TConnection;

// The event loop and the connections of one active server. Requests run on the program's pool for
// blocking work. Switched off, it closes its socket at once and lets the requests in progress be
// answered up to a deadline; its loop ends when the last connection has gone.
class TNimboStandaloneServer::TListener {
public:
  using TStoppedProc = std::function<void()>;

  TListener(std::chrono::milliseconds ARequestTimeout, const TWritePace& AWritePace)
      : FRequestTimeout(ARequestTimeout), FWritePace(AWritePace),
        FLoopWork(asio::make_work_guard(FLoop)), FAcceptStrand(asio::make_strand(FLoop)),
        FDeadline(FAcceptStrand), FAcceptPause(FAcceptStrand), FConnectionCap(ConnectionCap()) {}
  ~TListener();

  // Binds and starts serving; the port the system chose when APort is 0, -1 on failure with
  // AError telling why.
  int Start(const std::string& AAddress, int APort, beast::error_code& AError);
  // Closes the listening socket before it returns and idle connections soon after; busy ones
  // close after their answer, or at ADeadline. AOnStopped runs once every connection is closed,
  // on a thread of the loop.
  void BeginStop(TClock::duration ADeadline, TStoppedProc AOnStopped);
  // Closes every connection now, answered or not.
  void CloseAll();
  // Waits until the loop has ended (every connection gone) or AUntil has passed; true when ended.
  bool WaitEnded(TClock::time_point AUntil);
  // Joins the loop's threads; only once WaitEnded answered true.
  void Join();

  std::chrono::milliseconds RequestTimeout() const { return FRequestTimeout; }
  const TWritePace& WritePace() const { return FWritePace; }
  bool IsStopping() const { return FStopping; }
  // Counts the connection against its address; false when the address holds too many already.
  bool Admit(const std::shared_ptr<TConnection>& AConnection, const asio::ip::address& AAddress);
  void Release(const asio::ip::address& AAddress);

private:
  const std::chrono::milliseconds FRequestTimeout;
  const TWritePace FWritePace;
  asio::io_context FLoop;
  asio::executor_work_guard<asio::io_context::executor_type> FLoopWork;
  // The acceptor and the stop deadline are opened, used and closed on this strand only.
  asio::strand<asio::io_context::executor_type> FAcceptStrand;
  std::optional<tcp::acceptor> FAcceptor;
  asio::steady_timer FDeadline;
  // Accepting waits on it while the process has no descriptor left.
  asio::steady_timer FAcceptPause;
  bool FAcceptPaused = false;
  const size_t FConnectionCap;
  std::vector<std::thread> FLoopThreads;
  std::atomic<bool> FStopping = false;

  std::mutex FLock;
  std::condition_variable FEnded;
  std::map<asio::ip::address, size_t> FPerAddress;
  std::list<std::weak_ptr<TConnection>> FConnections;
  size_t FOpen = 0;
  TStoppedProc FOnStopped;
  bool FStoppedReported = false;
  bool FLoopEnding = false;
  // Set once the stop has been reported: whoever waits for it may then destroy the server.
  bool FLoopEnded = false;

  void Accept();
  // Accepting again once a connection has closed, or after cAcceptPause.
  void PauseAccepting();
  void ResumeAccepting();
  void RunLoop();
  std::vector<std::shared_ptr<TConnection>> OpenConnections();
  // Once stopping and without connections: reports the stop and lets the loop end.
  void EndIfIdleLocked(std::unique_lock<std::mutex>& AGuard);
  void ReportStopped(std::unique_lock<std::mutex>& AGuard);
};

// One client connection: reads requests one after another (pipelined ones in order), each to its
// end under a deadline, has them answered, and writes the answers.
class TConnection : public std::enable_shared_from_this<TConnection> {
public:
  TConnection(tcp::socket ASocket, TNimboStandaloneServer::TListener& AListener,
              asio::ip::address AAddress)
      : FAdmission{AListener, AAddress}, FSocket(std::move(ASocket)),
        FTimer(FSocket.get_executor()), FListener(AListener), FAddress(std::move(AAddress)),
        FRemoteAddr(FAddress.to_string()) {}

  // A client that is not served is answered at once, and nothing it sends is read but what has
  // to be dropped for the answer to reach it.
  void Start(const TWebAccess& AAccess) {
    asio::dispatch(FSocket.get_executor(), [Self = shared_from_this(), AAccess] {
      if (AAccess.IsServed())
        return Self->WaitForRequest();
      Self->FRefused = true;
      TAnswer Refused = Refusal(AAccess.StatusCode, AAccess.Text);
      if (!AAccess.Challenge.empty())
        Refused.Headers.emplace_back("WWW-Authenticate", AAccess.Challenge);
      Self->Answer(std::move(Refused));
    });
  }

  // The server is going off: an idle connection closes now, a busy one after its answer.
  void Shutdown() {
    asio::dispatch(FSocket.get_executor(), [Self = shared_from_this()] {
      Self->FCloseAfterAnswer = true;
      if (!Self->FBusy)
        Self->Close();
    });
  }

  // The server's deadline has passed: closed whether an answer is pending or not. A request still
  // running finds the socket closed when its answer comes.
  void ForceClose() {
    asio::dispatch(FSocket.get_executor(), [Self = shared_from_this()] { Self->Close(); });
  }

private:
  // Gives the connection's count back to the listener. Declared first, so destroyed last: the
  // last connection gone lets the listener's loop end, and the socket and timer must be gone
  // by then (a request's thread may be the one that destroys the connection).
  struct TAdmission {
    TNimboStandaloneServer::TListener& Listener;
    asio::ip::address Address;
    ~TAdmission() { Listener.Release(Address); }
  } FAdmission;
  tcp::socket FSocket;
  asio::steady_timer FTimer;
  TNimboStandaloneServer::TListener& FListener;
  asio::ip::address FAddress;
  std::string FRemoteAddr;
  // Never more than a header: a request line, header, chunk line or trailer that does not fit
  // is refused rather than buffered.
  beast::flat_buffer FBuffer{TNimboStandaloneServer::cMaxHeaderLength};
  std::optional<http::request_parser<http::string_body>> FParser;
  // Bytes of the request being read that the parser has consumed, its header included.
  size_t FConsumed = 0;
  std::shared_ptr<http::response<http::string_body>> FResponse;
  std::optional<http::response_serializer<http::string_body>> FSerializer;
  bool FHeaderOnly = false;
  bool FCloseAfterWrite = false;
  TWriteRate FWriteRate;
  size_t FServed = 0;
  // Refused when accepted: only a request's header is dropped while its answer goes out.
  bool FRefused = false;
  bool FBusy = false;
  bool FTimedOut = false;
  bool FCloseAfterAnswer = false;

  void Close() {
    FTimer.cancel();
    beast::error_code Ignored;
    FSocket.shutdown(tcp::socket::shutdown_both, Ignored);
    FSocket.close(Ignored);
  }

  // Closing a socket with unread bytes in it resets the connection, and the peer may lose the
  // answer it has not read yet (a client still sending a refused body, say). So the sending side
  // is shut first and whatever still comes is read and dropped, for a short while and up to
  // ABudget bytes at most: what a request may hold, not whatever a client cares to send.
  void Linger(size_t ABudget = cLingerBudget) {
    beast::error_code Ignored;
    FSocket.shutdown(tcp::socket::shutdown_send, Ignored);
    Arm(cLingerTimeout, [](TConnection& AThis) { AThis.Close(); });
    DropInput(ABudget);
  }

  void DropInput(size_t ABudget) {
    auto Sink = std::make_shared<std::array<char, 16 * 1024>>();
    FSocket.async_read_some(
        asio::buffer(*Sink),
        [Self = shared_from_this(), Sink, ABudget](const beast::error_code& AError, size_t ARead) {
          if (AError || ARead >= ABudget)
            return Self->Close();
          Self->DropInput(ABudget - ARead);
        });
  }

  // Fires AOnExpiry when the timer runs out before it is armed again or cancelled.
  template <class TOnExpiry> void Arm(TClock::duration AAfter, TOnExpiry AOnExpiry) {
    FTimer.expires_after(AAfter);
    FTimer.async_wait([Self = shared_from_this(), AOnExpiry](const beast::error_code& AError) {
      if (!AError)
        AOnExpiry(*Self);
    });
  }

  // Between requests: waits for the first byte of the next one, as long as keep-alive allows.
  void WaitForRequest() {
    if (FListener.IsStopping())
      return Close();
    FParser.emplace();
    FParser->header_limit(TNimboStandaloneServer::cMaxHeaderLength);
    FParser->body_limit(TNimboStandaloneServer::cMaxBodyLength);
    if (FBuffer.size() > 0)
      return ReadHeader();
    Arm(TNimboStandaloneServer::cKeepAliveTimeout, [](TConnection& AThis) { AThis.Close(); });
    FSocket.async_wait(tcp::socket::wait_read,
                       [Self = shared_from_this()](const beast::error_code& AError) {
                         if (AError)
                           return Self->Close();
                         Self->ReadHeader();
                       });
  }

  // From the first byte on, the whole request has one deadline.
  void ReadHeader() {
    if (!FSocket.is_open())
      return Close();
    FTimedOut = false;
    Arm(FListener.RequestTimeout(), [](TConnection& AThis) {
      AThis.FTimedOut = true;
      beast::error_code Ignored;
      AThis.FSocket.cancel(Ignored);
    });
    FConsumed = 0;
    http::async_read_header(
        FSocket, FBuffer, *FParser,
        [Self = shared_from_this()](const beast::error_code& AError, size_t AConsumed) {
          Self->FConsumed = AConsumed;
          Self->OnHeader(AError);
        });
  }

  void OnHeader(const beast::error_code& AError) {
    if (AError)
      return OnReadError(AError);
    const TParsedRequest& Request = FParser->get();
    if (auto Refused = RefusalOfHeader(Request))
      return Answer(std::move(*Refused));
    if (FParser->is_done())
      return Serve();
    if (OV::SameText(std::string(Request[http::field::expect]), "100-continue"))
      return SendContinue();
    ReadBody();
  }

  // The client waits for leave to send its body; the body's size is already known to be fine.
  void SendContinue() {
    auto Continue = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
    asio::async_write(
        FSocket, asio::buffer(*Continue),
        [Self = shared_from_this(), Continue](const beast::error_code& AError, size_t) {
          if (AError)
            return Self->Close();
          Self->ReadBody();
        });
  }

  // Part by part, so that what is not body is counted as it comes.
  void ReadBody() {
    http::async_read_some(
        FSocket, FBuffer, *FParser,
        [Self = shared_from_this()](const beast::error_code& AError, size_t AConsumed) {
          Self->OnBodyPart(AError, AConsumed);
        });
  }

  void OnBodyPart(const beast::error_code& AError, size_t AConsumed) {
    if (AError)
      return OnReadError(AError);
    FConsumed += AConsumed;
    if (ExceedsHeaderLimit(FConsumed, FParser->get().body().size()))
      return OnReadError(http::error::header_limit);
    if (FParser->is_done())
      return Serve();
    ReadBody();
  }

  void OnReadError(const beast::error_code& AError) {
    // Closed while reading (the server is going off): the deadline must not keep it alive.
    if (!FSocket.is_open())
      return Close();
    if (FTimedOut)
      return Answer(Refusal(408, ""));
    if (auto Refused = RefusalOfReadError(AError, FBuffer.size() > 0))
      return Answer(std::move(*Refused));
    Close();
  }

  void Serve() {
    FTimer.cancel();
    FBusy = true;
    auto Request = std::make_shared<TParsedRequest>(FParser->release());
    if (AnswersAtOnce(*Request))
      return Answer(Dispatch(*Request, FRemoteAddr), Request.get());
    const bool Posted = OV::TThreadPool::Blocking().Post([Self = shared_from_this(), Request] {
      TAnswer Answered = Dispatch(*Request, Self->FRemoteAddr);
      asio::post(Self->FSocket.get_executor(),
                 [Self, Request, Answered = std::move(Answered)]() mutable {
                   Self->Answer(std::move(Answered), Request.get());
                 });
    });
    // No thread could be started for it (the process limit): the client hears so at once.
    if (!Posted)
      Answer(Refusal(503, cNoWorkerMessage), Request.get());
  }

  // Writes the answer of ARequest (null for a request that was refused before it was read).
  void Answer(TAnswer AAnswer, const TParsedRequest* ARequest = nullptr) {
    FBusy = true;
    ++FServed;
    const bool Close =
        ClosesAfter(AAnswer, ARequest, FServed) || FCloseAfterAnswer || FListener.IsStopping();
    const bool IsHead = ARequest && ARequest->method() == http::verb::head;
    FResponse = BuildResponse(AAnswer, Close, IsHead);
    FSerializer.emplace(*FResponse);
    // A HEAD answer carries the length of the body it leaves out: its header alone is written.
    FHeaderOnly = IsHead;
    if (IsHead)
      FSerializer->split(true);
    FCloseAfterWrite = Close;
    FWriteRate.Start(TClock::now());
    WriteSome();
  }

  bool IsWritten() { return FHeaderOnly ? FSerializer->is_header_done() : FSerializer->is_done(); }

  // Writes what the socket takes now; every step gives the client the idle time again.
  void WriteSome() {
    Arm(FListener.WritePace().IdleTimeout, [](TConnection& AThis) { AThis.Close(); });
    http::async_write_some(
        FSocket, *FSerializer,
        [Self = shared_from_this()](const beast::error_code& AError, size_t AWritten) {
          Self->OnWritten(AError, AWritten);
        });
  }

  void OnWritten(const beast::error_code& AError, size_t AWritten) {
    const bool TooSlow = !FWriteRate.Record(TClock::now(), AWritten, FListener.WritePace());
    if (AError || TooSlow || IsWritten()) {
      FTimer.cancel();
      FBusy = false;
    }
    if (AError || TooSlow)
      return Close();
    if (!IsWritten())
      return WriteSome();
    FSerializer.reset();
    if (FCloseAfterWrite)
      return Linger(FRefused ? TNimboStandaloneServer::cMaxHeaderLength : cLingerBudget);
    WaitForRequest();
  }
};

TNimboStandaloneServer::TListener::~TListener() {
  if (FLoopThreads.empty())
    return;
  BeginStop(TClock::duration::zero(), nullptr);
  WaitEnded(TClock::time_point::max());
  Join();
}

int TNimboStandaloneServer::TListener::Start(const std::string& AAddress, int APort,
                                             beast::error_code& AError) {
  AError.clear();
  const auto Address = asio::ip::make_address(AAddress, AError);
  if (AError)
    return -1;
  const tcp::endpoint Endpoint(Address, static_cast<unsigned short>(APort));
  // No loop thread runs yet: the strand is not in use while the acceptor is set up.
  FAcceptor.emplace(FAcceptStrand);
  FAcceptor->open(Endpoint.protocol(), AError);
  if (!AError)
    OV::TDescriptorHelper::SetCloseOnExec(FAcceptor->native_handle());
  if (!AError && Address.is_v6())
    FAcceptor->set_option(asio::ip::v6_only(false), AError);
  // Only SO_REUSEADDR: a second listener on a taken port must be refused, not share the port.
  if (!AError)
    FAcceptor->set_option(tcp::acceptor::reuse_address(true), AError);
  if (!AError)
    FAcceptor->bind(Endpoint, AError);
  if (!AError)
    FAcceptor->listen(asio::socket_base::max_listen_connections, AError);
  if (AError)
    return -1;
  const int Bound = FAcceptor->local_endpoint().port();
  Accept();
  const unsigned Threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  // A thread that cannot be started raises std::system_error to the caller, which switches off;
  // the threads started so far are stopped and joined by the destructor.
  for (unsigned I = 0; I < Threads; ++I)
    FLoopThreads.emplace_back([this] { RunLoop(); });
  return Bound;
}

void TNimboStandaloneServer::TListener::RunLoop() {
  // A handler that raises is reported, and the loop goes on with the next one.
  while (!FLoop.stopped())
    OV::GuardedCall([this] { FLoop.run(); });
}

void TNimboStandaloneServer::TListener::Accept() {
  FAcceptor->async_accept(
      asio::make_strand(FLoop), [this](const beast::error_code& AError, tcp::socket ASocket) {
        if (AError == asio::error::operation_aborted || !FAcceptor->is_open())
          return;
        // The connection waits in the backlog; trying again at once would only fail again.
        if (IsOutOfDescriptors(AError))
          return PauseAccepting();
        if (!AError) {
          OV::TDescriptorHelper::SetCloseOnExec(ASocket.native_handle());
          beast::error_code Ignored;
          ASocket.set_option(tcp::no_delay(true), Ignored);
          const auto Peer = ASocket.remote_endpoint(Ignored);
          if (!Ignored) {
            const auto Address = PlainAddress(Peer.address());
            auto Connection = std::make_shared<TConnection>(std::move(ASocket), *this, Address);
            if (Admit(Connection, Address))
              Connection->Start(TNimboWebModule::CheckClient(Address.to_string()));
          }
        }
        Accept();
      });
}

void TNimboStandaloneServer::TListener::PauseAccepting() {
  FAcceptPaused = true;
  FAcceptPause.expires_after(cAcceptPause);
  FAcceptPause.async_wait([this](const beast::error_code&) {
    FAcceptPaused = false;
    if (FAcceptor->is_open())
      Accept();
  });
}

void TNimboStandaloneServer::TListener::ResumeAccepting() {
  asio::post(FAcceptStrand, [this] {
    if (FAcceptPaused)
      FAcceptPause.cancel();
  });
}

bool TNimboStandaloneServer::TListener::Admit(const std::shared_ptr<TConnection>& AConnection,
                                              const asio::ip::address& AAddress) {
  std::lock_guard Guard(FLock);
  // Counted either way: the connection releases its count when it goes.
  ++FOpen;
  const bool OverCaps =
      ++FPerAddress[ClientGroup(AAddress)] > cMaxConnectionsPerAddress || FOpen > FConnectionCap;
  if (OverCaps || FStopping)
    return false;
  FConnections.remove_if([](const auto& AWeak) { return AWeak.expired(); });
  FConnections.push_back(AConnection);
  return true;
}

void TNimboStandaloneServer::TListener::Release(const asio::ip::address& AAddress) {
  // The connection's socket is closed: a descriptor is free again. Asked first: once the count
  // is down, the listener may end and be destroyed at any moment.
  ResumeAccepting();
  std::unique_lock Guard(FLock);
  const asio::ip::address Client = ClientGroup(AAddress);
  if (--FPerAddress[Client] == 0)
    FPerAddress.erase(Client);
  --FOpen;
  EndIfIdleLocked(Guard);
}

std::vector<std::shared_ptr<TConnection>> TNimboStandaloneServer::TListener::OpenConnections() {
  std::vector<std::shared_ptr<TConnection>> Open;
  std::lock_guard Guard(FLock);
  for (const auto& Weak : FConnections)
    if (auto Connection = Weak.lock())
      Open.push_back(std::move(Connection));
  return Open;
}

void TNimboStandaloneServer::TListener::BeginStop(TClock::duration ADeadline,
                                                  TStoppedProc AOnStopped) {
  {
    std::lock_guard Guard(FLock);
    if (FStopping)
      return;
    FOnStopped = std::move(AOnStopped);
    FStopping = true;
  }
  // The socket is closed before this returns, so that the port is free for a new listener at
  // once; the loop's handlers never block, so the wait is short.
  std::promise<void> Closed;
  asio::post(FAcceptStrand, [this, &Closed] {
    beast::error_code Ignored;
    if (FAcceptor)
      FAcceptor->close(Ignored);
    Closed.set_value();
  });
  Closed.get_future().wait();
  for (const auto& Connection : OpenConnections())
    Connection->Shutdown();
  asio::post(FAcceptStrand, [this, ADeadline] {
    // The last connection may have gone already; a deadline then would only keep the loop up.
    {
      std::lock_guard Guard(FLock);
      if (FLoopEnding)
        return;
    }
    FDeadline.expires_after(ADeadline);
    FDeadline.async_wait([this](const beast::error_code& AError) {
      if (!AError)
        CloseAll();
    });
  });
  std::unique_lock Guard(FLock);
  EndIfIdleLocked(Guard);
}

void TNimboStandaloneServer::TListener::CloseAll() {
  for (const auto& Connection : OpenConnections())
    Connection->ForceClose();
  // Requests still running hold their connections until their answers come, but their clients
  // have been let go: the switch-off is done.
  std::unique_lock Guard(FLock);
  ReportStopped(Guard);
}

void TNimboStandaloneServer::TListener::EndIfIdleLocked(std::unique_lock<std::mutex>& AGuard) {
  if (!FStopping || FOpen != 0 || FLoopEnding)
    return;
  FLoopEnding = true;
  // The loop ends once the deadline's handler has run; the timer is touched on its strand only.
  asio::post(FAcceptStrand, [this] { FDeadline.cancel(); });
  FLoopWork.reset();
  ReportStopped(AGuard);
  AGuard.lock();
  FLoopEnded = true;
  FEnded.notify_all();
}

void TNimboStandaloneServer::TListener::ReportStopped(std::unique_lock<std::mutex>& AGuard) {
  TStoppedProc OnStopped;
  if (!FStoppedReported) {
    FStoppedReported = true;
    OnStopped = std::move(FOnStopped);
  }
  AGuard.unlock();
  if (OnStopped)
    OV::GuardedCall(OnStopped);
}

bool TNimboStandaloneServer::TListener::WaitEnded(TClock::time_point AUntil) {
  std::unique_lock Guard(FLock);
  const auto Ended = [this] { return FLoopEnded; };
  if (AUntil == TClock::time_point::max()) {
    FEnded.wait(Guard, Ended);
    return true;
  }
  return FEnded.wait_until(Guard, AUntil, Ended);
}

void TNimboStandaloneServer::TListener::Join() {
  for (auto& Thread : FLoopThreads)
    if (Thread.joinable())
      Thread.join();
  FLoopThreads.clear();
}

TNimboStandaloneServer::TNimboStandaloneServer() = default;

TNimboStandaloneServer::~TNimboStandaloneServer() {
  Stop();
  if (!WaitStopped(TClock::now() + cShutdownDeadline)) {
    // A request that outlives the deadline still holds its connection, and with it the loop: the
    // loop is left to it rather than destroyed under it.
    for (auto& Listener : FRetired)
      static_cast<void>(Listener.release());
  }
}

bool TNimboStandaloneServer::GetIsActive() const {
  return FListener != nullptr;
}

void TNimboStandaloneServer::SetIsActive(bool AValue) {
  const bool WasActive = GetIsActive();
  if (AValue != WasActive) {
    if (AValue) {
      try {
        Start();
      } catch (const std::exception& E) {
        // Whatever stops the listener from starting leaves it off; the caller sees IsActive.
        Stop();
        FStartError = E.what();
      }
    } else {
      Stop();
    }
  }
  if (GetIsActive() != WasActive && OnActiveChanged)
    OnActiveChanged(*this);
}

int TNimboStandaloneServer::GetPort() const {
  return FPort;
}

void TNimboStandaloneServer::Restart(const std::function<void()>& AChange) {
  const bool WasActive = GetIsActive();
  if (WasActive)
    SetIsActive(false);
  FBindings.clear();
  AChange();
  SetIsActive(WasActive);
}

void TNimboStandaloneServer::SetPort(int AValue) {
  if (AValue == FPort)
    return;
  Restart([this, AValue] {
    if (AValue < 0 || AValue > cMaxPort)
      throw OV::ERangeError("Range check error: port " + std::to_string(AValue) +
                            " is outside 0 to " + std::to_string(cMaxPort));
    FPort = AValue;
  });
}

void TNimboStandaloneServer::SetBindAddress(const std::string& AValue) {
  const std::string Address = AValue.empty() ? cDefaultBindAddress : AValue;
  if (Address == FBindAddress)
    return;
  Restart([this, &Address] { FBindAddress = Address; });
}

std::vector<std::string> TNimboStandaloneServer::GetBoundIPAddresses() const {
  std::vector<std::string> Addresses;
  if (!GetIsActive())
    return Addresses;
  for (const auto& Binding : FBindings) {
    // A wildcard binding serves every local IPv4 address, the IPv6 one too.
    if (IsWildcard(Binding.IP)) {
      for (auto& Address : GetLocalIPAddresses(std::to_string(Binding.Port)))
        Addresses.push_back(std::move(Address));
    } else if (Binding.IPVersion == OV::TIPVersion::IPv4) {
      Addresses.push_back(Binding.IP + ":" + std::to_string(Binding.Port));
    }
  }
  return Addresses;
}

std::vector<std::string> TNimboStandaloneServer::GetLocalIPAddresses(const std::string& APort) {
  std::vector<std::string> Addresses;
  for (const auto& Address : OV::GetLocalAddressList()) {
    if (Address.Version != OV::TIPVersion::IPv4)
      continue;
    Addresses.push_back(APort.empty() ? Address.Address : Address.Address + ":" + APort);
  }
  return Addresses;
}

std::vector<TNimboStandaloneServer::TBinding> TNimboStandaloneServer::GetBindings() const {
  return FBindings;
}

bool TNimboStandaloneServer::Start() {
  auto Listener = std::make_unique<TListener>(FRequestTimeout, FWritePace);
  beast::error_code Error;
  const int BoundPort = Listener->Start(FBindAddress, FPort, Error);
  if (BoundPort < 0) {
    FStartError = Error == asio::error::address_in_use
                      ? "Port " + std::to_string(FPort) + " is already in use by another program"
                      : Error.message();
    return false;
  }
  FListener = std::move(Listener);
  const bool IsV6 = FBindAddress.find(':') != std::string::npos;
  FBindings = {{FBindAddress, BoundPort, IsV6 ? OV::TIPVersion::IPv6 : OV::TIPVersion::IPv4}};
  FStartError.clear();
  return true;
}

std::string TNimboStandaloneServer::ClientOf(const std::string& AAddress) {
  const auto Address = PlainAddress(asio::ip::make_address(AAddress));
  const auto Client = ClientGroup(Address);
  return Client == Address ? Address.to_string() : Client.to_string() + "/64";
}

std::string TNimboStandaloneServer::AnswerRequests(const std::string& ABytes,
                                                   const std::string& ARemoteAddr) {
  const TWebAccess Access = TNimboWebModule::CheckClient(ARemoteAddr);
  if (!Access.IsServed()) {
    std::ostringstream Out;
    TAnswer Refused = Refusal(Access.StatusCode, Access.Text);
    Out << *BuildResponse(Refused, true, false);
    return Out.str();
  }
  std::string Written;
  size_t At = 0;
  size_t Served = 0;
  while (At < ABytes.size()) {
    http::request_parser<http::string_body> Parser;
    Parser.header_limit(cMaxHeaderLength);
    Parser.body_limit(cMaxBodyLength);
    beast::error_code Error;
    std::optional<TAnswer> Refused;
    bool HeaderChecked = false;
    const size_t Start = At;
    while (!Parser.is_done()) {
      // The parser sees at most what the listener's buffer holds.
      const size_t Window = std::min(ABytes.size() - At, cMaxHeaderLength);
      const size_t Used = Parser.put(asio::buffer(ABytes.data() + At, Window), Error);
      At += Used;
      if (!Error && ExceedsHeaderLimit(At - Start, Parser.get().body().size())) {
        Refused = RefusalOfReadError(http::error::header_limit, true);
        break;
      }
      if (Error == http::error::need_more && Used == 0 && Window == cMaxHeaderLength)
        Error = http::error::buffer_overflow;
      // The parser needs more than there is (it takes a header only whole): the sending side is
      // closed.
      else if (Error == http::error::need_more && (At == ABytes.size() || Used == 0))
        Parser.put_eof(Error);
      if (!Error && Parser.is_header_done() && !HeaderChecked) {
        HeaderChecked = true;
        Refused = RefusalOfHeader(Parser.get());
        if (Refused)
          break;
      }
      if (Error && Error != http::error::need_more) {
        // Unread bytes are what the listener's buffer would still hold.
        Refused = RefusalOfReadError(Error, At < ABytes.size());
        if (!Refused)
          return Written;
        break;
      }
      if (Used == 0 && !Error && !Parser.is_done())
        return Written;
    }
    std::ostringstream Out;
    if (Refused) {
      Out << *BuildResponse(*Refused, true, false);
      return Written + Out.str();
    }
    const TParsedRequest Request = Parser.release();
    TAnswer Answer = Dispatch(Request, ARemoteAddr);
    const bool Close = ClosesAfter(Answer, &Request, ++Served);
    const bool IsHead = Request.method() == http::verb::head;
    const auto Response = BuildResponse(Answer, Close, IsHead);
    // Like the listener: a HEAD answer is its header alone.
    if (IsHead) {
      Out << Response->base();
    } else {
      Out << *Response;
    }
    Written += Out.str();
    if (Close)
      break;
  }
  return Written;
}

void TNimboStandaloneServer::Stop() {
  ReapRetired();
  FBindings.clear();
  if (!FListener)
    return;
  FListener->BeginStop(FStopDeadline, [this] {
    if (OnStopped)
      OnStopped(*this);
  });
  FRetired.push_back(std::move(FListener));
}

void TNimboStandaloneServer::ReapRetired() {
  for (auto It = FRetired.begin(); It != FRetired.end();) {
    if ((*It)->WaitEnded(TClock::now())) {
      (*It)->Join();
      It = FRetired.erase(It);
    } else {
      ++It;
    }
  }
}

bool TNimboStandaloneServer::WaitStopped(std::chrono::steady_clock::time_point AUntil) {
  bool AllEnded = true;
  for (auto& Listener : FRetired) {
    if (!Listener->WaitEnded(AUntil)) {
      // Past the deadline: the clients are let go, the requests may still end in time.
      Listener->CloseAll();
      AllEnded = false;
    }
  }
  if (!AllEnded)
    return false;
  ReapRetired();
  return true;
}

} // namespace NB
