#include "NB.Listener.h"

#include "NB.Connection.h"
#include "NB.WebModule.h"
#include "OV.Exceptions.h"
#include "OV.FileDescriptor.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>

#include <algorithm>
#include <cerrno>
#include <future>

namespace NB {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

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

} // namespace

TNimboStandaloneServer::TListener::TListener(std::chrono::milliseconds ARequestTimeout,
                                             const TWritePace& AWritePace)
    : FRequestTimeout(ARequestTimeout), FWritePace(AWritePace),
      FLoopWork(asio::make_work_guard(FLoop)), FAcceptStrand(asio::make_strand(FLoop)),
      FDeadline(FAcceptStrand), FAcceptPause(FAcceptStrand), FConnectionCap(ConnectionCap()) {}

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

asio::ip::address
TNimboStandaloneServer::TListener::PlainAddress(const asio::ip::address& AAddress) {
  if (AAddress.is_v6() && AAddress.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, AAddress.to_v6());
  return AAddress;
}

asio::ip::address
TNimboStandaloneServer::TListener::ClientGroup(const asio::ip::address& AAddress) {
  if (!AAddress.is_v6())
    return AAddress;
  auto Bytes = AAddress.to_v6().to_bytes();
  std::fill(Bytes.begin() + 8, Bytes.end(), 0);
  return asio::ip::address_v6(Bytes);
}

} // namespace NB
