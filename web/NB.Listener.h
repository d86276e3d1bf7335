#pragma once

#include "NB.StandaloneServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace NB {

class TConnection;

// The event loop and the connections of one active server. Requests run on the program's pool for
// blocking work. Switched off, it closes its socket at once and lets the requests in progress be
// answered up to a deadline; its loop ends when the last connection has gone.
class TNimboStandaloneServer::TListener {
public:
  using TStoppedProc = std::function<void()>;
  using TClock = std::chrono::steady_clock;

  TListener(std::chrono::milliseconds ARequestTimeout, const TWritePace& AWritePace);
  ~TListener();

  // Binds and starts serving; the port the system chose when APort is 0, -1 on failure with
  // AError telling why.
  int Start(const std::string& AAddress, int APort, boost::beast::error_code& AError);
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
  bool Admit(const std::shared_ptr<TConnection>& AConnection,
             const boost::asio::ip::address& AAddress);
  void Release(const boost::asio::ip::address& AAddress);

  // IPv4 peers of a dual-stack socket arrive as ::ffff:a.b.c.d; they are named as IPv4.
  static boost::asio::ip::address PlainAddress(const boost::asio::ip::address& AAddress);
  // The connections one client may hold are counted together: an IPv6 host commonly holds a /64
  // network whole, and could otherwise open connections from as many addresses as it likes.
  static boost::asio::ip::address ClientGroup(const boost::asio::ip::address& AAddress);

private:
  const std::chrono::milliseconds FRequestTimeout;
  const TWritePace FWritePace;
  boost::asio::io_context FLoop;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> FLoopWork;
  // The acceptor and the stop deadline are opened, used and closed on this strand only.
  boost::asio::strand<boost::asio::io_context::executor_type> FAcceptStrand;
  std::optional<boost::asio::ip::tcp::acceptor> FAcceptor;
  boost::asio::steady_timer FDeadline;
  // Accepting waits on it while the process has no descriptor left.
  boost::asio::steady_timer FAcceptPause;
  bool FAcceptPaused = false;
  const size_t FConnectionCap;
  std::vector<std::thread> FLoopThreads;
  std::atomic<bool> FStopping = false;

  std::mutex FLock;
  std::condition_variable FEnded;
  std::map<boost::asio::ip::address, size_t> FPerAddress;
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

} // namespace NB
