#include "NB.Connection.h"

#include "NB.Listener.h"
#include "NB.ParsedWebRequest.h"
#include "OV.CancelToken.h"
#include "OV.SysUtils.h"
#include "OV.ThreadPool.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace NB {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;

constexpr auto cLingerTimeout = std::chrono::seconds(2);
constexpr size_t cLingerBudget =
    TNimboStandaloneServer::cMaxHeaderLength + TNimboStandaloneServer::cMaxBodyLength;
constexpr const char* cNoWorkerMessage =
    "The server has no thread free for this request; try again";
constexpr const char* cClientGoneReason = "the client went away";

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

TConnection::TConnection(tcp::socket ASocket, TNimboStandaloneServer::TListener& AListener,
                         asio::ip::address AAddress)
    : FAdmission{AListener, AAddress}, FSocket(std::move(ASocket)), FTimer(FSocket.get_executor()),
      FListener(AListener), FAddress(std::move(AAddress)), FRemoteAddr(FAddress.to_string()) {}

TConnection::TAdmission::~TAdmission() {
  Listener.Release(Address);
}

void TConnection::Start(const TWebAccess& AAccess) {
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

void TConnection::Shutdown() {
  asio::dispatch(FSocket.get_executor(), [Self = shared_from_this()] {
    Self->FCloseAfterAnswer = true;
    if (!Self->FBusy)
      Self->Close();
  });
}

void TConnection::ForceClose() {
  asio::dispatch(FSocket.get_executor(), [Self = shared_from_this()] { Self->Close(); });
}

void TConnection::Close() {
  FTimer.cancel();
  beast::error_code Ignored;
  FSocket.shutdown(tcp::socket::shutdown_both, Ignored);
  FSocket.close(Ignored);
}

void TConnection::Linger(size_t ABudget) {
  beast::error_code Ignored;
  FSocket.shutdown(tcp::socket::shutdown_send, Ignored);
  Arm(cLingerTimeout, [](TConnection& AThis) { AThis.Close(); });
  DropInput(ABudget);
}

void TConnection::DropInput(size_t ABudget) {
  auto Sink = std::make_shared<std::array<char, 16 * 1024>>();
  FSocket.async_read_some(asio::buffer(*Sink), [Self = shared_from_this(), Sink, ABudget](
                                                   const beast::error_code& AError, size_t ARead) {
    if (AError || ARead >= ABudget)
      return Self->Close();
    Self->DropInput(ABudget - ARead);
  });
}

template <class TOnExpiry> void TConnection::Arm(TClock::duration AAfter, TOnExpiry AOnExpiry) {
  FTimer.expires_after(AAfter);
  FTimer.async_wait([Self = shared_from_this(), AOnExpiry](const beast::error_code& AError) {
    if (!AError)
      AOnExpiry(*Self);
  });
}

void TConnection::WaitForRequest() {
  if (FListener.IsStopping())
    return Close();
  FReader.emplace();
  // What a client sends after a body besides the next request (an empty line) leaves the
  // connection idle.
  FReader->SkipEmptyLines(FBuffer);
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

void TConnection::ReadHeader() {
  if (!FSocket.is_open())
    return Close();
  FTimedOut = false;
  Arm(FListener.RequestTimeout(), [](TConnection& AThis) {
    AThis.FTimedOut = true;
    beast::error_code Ignored;
    AThis.FSocket.cancel(Ignored);
  });
  ReadOn();
}

void TConnection::ReadOn() {
  switch (FReader->Read(FBuffer)) {
  case TRequestReader::TProgress::NeedMore:
    return ReceiveMore();
  case TRequestReader::TProgress::HeaderRead:
    return OnHeader();
  case TRequestReader::TProgress::Complete:
    return Serve();
  case TRequestReader::TProgress::Refused:
    return Answer(FReader->TakeRefusal());
  case TRequestReader::TProgress::Ended:
    return Close();
  }
}

void TConnection::ReceiveMore() {
  // As much as the buffer has room for, but no more than it needs: an idle connection keeps a
  // small buffer.
  const size_t Room = FBuffer.max_size() - FBuffer.size();
  const size_t Size = std::min(std::max<size_t>(512, FBuffer.capacity() - FBuffer.size()), Room);
  FSocket.async_read_some(
      FBuffer.prepare(Size),
      [Self = shared_from_this()](const beast::error_code& AError, size_t ARead) {
        Self->FBuffer.commit(ARead);
        if (AError == asio::error::eof && !Self->FTimedOut) {
          switch (Self->FReader->ReadEnd(Self->FBuffer.size())) {
          case TRequestReader::TProgress::Complete:
            return Self->Serve();
          case TRequestReader::TProgress::Refused:
            return Self->Answer(Self->FReader->TakeRefusal());
          default:
            return Self->Close();
          }
        }
        if (AError)
          return Self->OnReadError(AError);
        Self->ReadOn();
      });
}

void TConnection::OnHeader() {
  if (OV::SameText(std::string(FReader->Request()[http::field::expect]), "100-continue"))
    return SendContinue();
  ReadOn();
}

void TConnection::SendContinue() {
  auto Continue = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
  asio::async_write(FSocket, asio::buffer(*Continue),
                    [Self = shared_from_this(), Continue](const beast::error_code& AError, size_t) {
                      if (AError)
                        return Self->Close();
                      Self->ReadOn();
                    });
}

void TConnection::OnReadError(const beast::error_code& AError) {
  // Closed while reading (the server is going off): the deadline must not keep it alive.
  if (!FSocket.is_open())
    return Close();
  // Empty lines alone are no request that could be late.
  if (FTimedOut)
    return FReader->NothingYet() ? Close() : Answer(Refusal(408, ""));
  if (auto Refused = RefusalOfReadError(AError, FBuffer.size() > 0))
    return Answer(std::move(*Refused));
  Close();
}

void TConnection::Serve() {
  FTimer.cancel();
  FBusy = true;
  auto Request = std::make_shared<TParsedRequest>(FReader->Release());
  if (AnswersAtOnce(*Request))
    return Answer(Dispatch(*Request, FRemoteAddr), Request.get());
  auto Cancel = std::make_shared<OV::TCancelToken>();
  WatchForLeaving(Cancel);
  const bool Posted =
      OV::TThreadPool::Blocking().Post([Self = shared_from_this(), Request, Cancel] {
        // The tools that the action runs stop when the client has gone: nobody waits for them.
        const OV::TCancelScope Scope(Cancel);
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

void TConnection::WatchForLeaving(const std::shared_ptr<OV::TCancelToken>& ACancel) {
  // Bytes of the next request are here already: this client is still there.
  if (FBuffer.size() > 0)
    return;
  FSocket.async_wait(tcp::socket::wait_read, [Self = shared_from_this(),
                                              ACancel](const beast::error_code& AError) {
    if (AError)
      return;
    // The end of the stream, or a reset: gone. Data is the next request of a client that
    // pipelines, and stays where it is for the reader. The look never waits: the event loop
    // serves every connection.
    char Byte = 0;
    beast::error_code Error;
    beast::error_code Ignored;
    Self->FSocket.non_blocking(true, Ignored);
    Self->FSocket.receive(asio::buffer(&Byte, 1), tcp::socket::message_peek, Error);
    Self->FSocket.non_blocking(false, Ignored);
    if (Error == asio::error::would_block || Error == asio::error::try_again)
      return Self->WatchForLeaving(ACancel);
    if (Error)
      ACancel->Cancel(cClientGoneReason);
  });
}

void TConnection::Answer(TAnswer AAnswer, const TParsedRequest* ARequest) {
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

bool TConnection::IsWritten() {
  return FHeaderOnly ? FSerializer->is_header_done() : FSerializer->is_done();
}

void TConnection::WriteSome() {
  Arm(FListener.WritePace().IdleTimeout, [](TConnection& AThis) { AThis.Close(); });
  http::async_write_some(
      FSocket, *FSerializer,
      [Self = shared_from_this()](const beast::error_code& AError, size_t AWritten) {
        Self->OnWritten(AError, AWritten);
      });
}

void TConnection::OnWritten(const beast::error_code& AError, size_t AWritten) {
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

} // namespace NB
