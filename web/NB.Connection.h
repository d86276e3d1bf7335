#pragma once

#include "NB.Core.h"
#include "NB.HTTPPolicy.h"
#include "NB.RequestReader.h"
#include "NB.StandaloneServer.h"
#include "NB.WriteRate.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace OV {
class TCancelToken;
}

namespace NB {

// One client connection: reads requests one after another (pipelined ones in order), each to its
// end under a deadline, has them answered, and writes the answers.
class TConnection : public std::enable_shared_from_this<TConnection> {
public:
  TConnection(boost::asio::ip::tcp::socket ASocket, TNimboStandaloneServer::TListener& AListener,
              boost::asio::ip::address AAddress);

  // A client that is not served is answered at once, and nothing it sends is read but what has
  // to be dropped for the answer to reach it.
  void Start(const TWebAccess& AAccess);

  // The server is going off: an idle connection closes now, a busy one after its answer.
  void Shutdown();

  // The server's deadline has passed: closed whether an answer is pending or not. A request still
  // running finds the socket closed when its answer comes.
  void ForceClose();

private:
  // Gives the connection's count back to the listener. Declared first, so destroyed last: the
  // last connection gone lets the listener's loop end, and the socket and timer must be gone
  // by then (a request's thread may be the one that destroys the connection).
  struct TAdmission {
    TNimboStandaloneServer::TListener& Listener;
    boost::asio::ip::address Address;
    ~TAdmission();
  } FAdmission;
  boost::asio::ip::tcp::socket FSocket;
  boost::asio::steady_timer FTimer;
  TNimboStandaloneServer::TListener& FListener;
  boost::asio::ip::address FAddress;
  std::string FRemoteAddr;
  // Never more than a header: a request line, header, chunk line or trailer that does not fit
  // is refused rather than buffered.
  boost::beast::flat_buffer FBuffer{TNimboStandaloneServer::cMaxHeaderLength};
  std::optional<TRequestReader> FReader;
  std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> FResponse;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>>
      FSerializer;
  bool FHeaderOnly = false;
  bool FCloseAfterWrite = false;
  TWriteRate FWriteRate;
  size_t FServed = 0;
  // Refused when accepted: only a request's header is dropped while its answer goes out.
  bool FRefused = false;
  bool FBusy = false;
  bool FTimedOut = false;
  bool FCloseAfterAnswer = false;

  void Close();

  // Closing a socket with unread bytes in it resets the connection, and the peer may lose the
  // answer it has not read yet (a client still sending a refused body, say). So the sending side
  // is shut first and whatever still comes is read and dropped, for a short while and up to
  // ABudget bytes at most: what a request may hold, not whatever a client cares to send.
  void Linger(size_t ABudget);
  void DropInput(size_t ABudget);

  // Fires AOnExpiry when the timer runs out before it is armed again or cancelled.
  template <class TOnExpiry>
  void Arm(std::chrono::steady_clock::duration AAfter, TOnExpiry AOnExpiry);

  // Between requests: waits for the first byte of the next one, as long as keep-alive allows.
  void WaitForRequest();
  // From the first byte on, the whole request has one deadline.
  void ReadHeader();
  // Reads on as far as what has come allows, and acts on where the request stands.
  void ReadOn();
  void ReceiveMore();
  void OnHeader();
  // The client waits for leave to send its body; the body's size is already known to be fine.
  void SendContinue();
  void OnReadError(const boost::beast::error_code& AError);
  void Serve();
  // Cancels ACancel when the client closes its side or the connection breaks while its request
  // is served, so that the tools the request runs are stopped.
  void WatchForLeaving(const std::shared_ptr<OV::TCancelToken>& ACancel);

  // Writes the answer of ARequest (null for a request that was refused before it was read).
  void Answer(TAnswer AAnswer, const TParsedRequest* ARequest = nullptr);
  bool IsWritten();
  // Writes what the socket takes now; every step gives the client the idle time again.
  void WriteSome();
  void OnWritten(const boost::beast::error_code& AError, size_t AWritten);
};

} // namespace NB
