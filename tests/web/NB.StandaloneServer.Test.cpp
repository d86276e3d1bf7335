/*
 * Drives a standalone server through its switch, its port setting and its stop, and checks what
 * loopback clients and the server's callbacks see of it. The fixture owns a server that stays off
 * until a test switches it on, records the reported changes of activity, and offers a ping probe
 * and a slow request that runs on another thread. Tests with the slow request share flags with the
 * action that serves it, so they set those before the request starts. The last test sends the same
 * bytes through a socket and through a call without one, and compares the two answers.
 */
#include "NB.StandaloneServer.h"
#include "NB.Test.Requests.h"
#include "OV.SysUtils.h"
#include "OV.ThreadPool.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Routes.h"

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using NB::TNimboStandaloneServer;
using Tavro::Test::FreePort;

class TServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Tavro::Test::RegisterTestRoutes();
    // Set before a test can switch the server, so Events holds the reported changes in order: true
    // for on, false for off.
    Server.OnActiveChanged = [this](TNimboStandaloneServer& ASender) {
      EXPECT_EQ(&ASender, &Server);
      Events.push_back(ASender.GetIsActive());
    };
  }

  static bool Answers(int APort) {
    // A new client for each probe: no connection kept from before a stop can answer for a listener
    // that is gone. Without a response the result is false before its status is read, so a refused
    // connection counts as no answer.
    httplib::Client Client("127.0.0.1", APort);
    const auto Response = Client.Get("/ping");
    return Response && Response->status == 200;
  }

  // GET /test/slow from another thread, once the action runs: its body, or "no answer".
  static std::future<std::string> StartSlowRequest(int APort) {
    // The async policy forces a thread to start now. A deferred task would run only at get(), and
    // the loop below would wait for a request that was never sent.
    auto Answer = std::async(std::launch::async, [APort] {
      httplib::Client Client("127.0.0.1", APort);
      const auto Response = Client.Get("/test/slow");
      return Response ? Response->body : std::string("no answer");
    });
    // The caller must have cleared the flag: left true by an earlier request, it would end this
    // wait before the action runs.
    while (!Tavro::Test::SlowActionStarted)
      std::this_thread::yield();
    return Answer;
  }

  TNimboStandaloneServer Server;
  std::vector<bool> Events;
};

TEST_F(TServerTest, NewServerIsInactiveOnTheHttpDefaultPort) {
  EXPECT_FALSE(Server.GetIsActive());
  EXPECT_EQ(Server.GetPort(), 80);
  EXPECT_TRUE(Server.GetBoundIPAddresses().empty());
}

TEST_F(TServerTest, ActivationServesAndDeactivationStops) {
  const int Port = FreePort();
  Server.SetPort(Port);
  EXPECT_TRUE(Events.empty());
  Server.SetIsActive(true);
  ASSERT_TRUE(Server.GetIsActive());
  EXPECT_TRUE(Answers(Port));
  // Switching on a server that is already on is no change: Events ends with one true and one
  // false, not two of the first.
  Server.SetIsActive(true);
  Server.SetIsActive(false);
  EXPECT_FALSE(Server.GetIsActive());
  EXPECT_FALSE(Answers(Port));
  EXPECT_EQ(Events, (std::vector<bool>{true, false}));
}

TEST_F(TServerTest, TakenPortLeavesTheServerInactiveQuietly) {
  TNimboStandaloneServer First;
  First.SetPort(FreePort());
  First.SetIsActive(true);
  ASSERT_TRUE(First.GetIsActive());
  // First keeps the port for the whole test, so this start must fail. It may neither throw nor
  // report a change, as the server was off before and stays off.
  Server.SetPort(First.GetPort());
  EXPECT_NO_THROW(Server.SetIsActive(true));
  EXPECT_FALSE(Server.GetIsActive());
  EXPECT_TRUE(Events.empty());
}

// What a person is told when the listener cannot start: the port's owner for a taken port, the
// system's own words otherwise; nothing once a start has worked.
TEST_F(TServerTest, AFailedStartSaysWhy) {
  TNimboStandaloneServer First;
  First.SetPort(FreePort());
  First.SetIsActive(true);
  ASSERT_TRUE(First.GetIsActive());
  struct TCase {
    std::string Address;
    int Port;
    std::string StartError;
  };
  // The order matters: the good start comes last and so shows that the error and the taken mark of
  // earlier failures are cleared. It also keeps the server off whenever the loop changes its
  // address and port.
  const TCase Cases[] = {
      {"0.0.0.0", First.GetPort(),
       "Port " + std::to_string(First.GetPort()) + " is already in use by another program"},
      // An address of the documentation range is no address of this machine.
      {"192.0.2.1", FreePort(), "Cannot assign requested address"},
      {"127.0.0.1", FreePort(), ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Address + ":" + std::to_string(Case.Port));
    Server.SetBindAddress(Case.Address);
    Server.SetPort(Case.Port);
    Server.SetIsActive(true);
    EXPECT_EQ(Server.GetIsActive(), Case.StartError.empty());
    EXPECT_EQ(Server.GetStartError(), Case.StartError);
    EXPECT_EQ(Server.GetPortTaken(), Case.Port == First.GetPort());
  }
}

TEST_F(TServerTest, SamePortOnAnActiveServerChangesNothing) {
  Server.SetPort(FreePort());
  Server.SetIsActive(true);
  // Drops the event of the activation above, so that what is left can only come from setting the
  // port.
  Events.clear();
  Server.SetPort(Server.GetPort());
  EXPECT_TRUE(Server.GetIsActive());
  EXPECT_TRUE(Events.empty());
}

TEST_F(TServerTest, NewPortRestartsAnActiveServerThere) {
  const int OldPort = FreePort();
  Server.SetPort(OldPort);
  Server.SetIsActive(true);
  Events.clear();
  // The server still listens on OldPort here, so the system cannot hand out the same number again.
  const int NewPort = FreePort();
  Server.SetPort(NewPort);
  EXPECT_EQ(Events, (std::vector<bool>{false, true}));
  EXPECT_TRUE(Server.GetIsActive());
  EXPECT_EQ(Server.GetPort(), NewPort);
  EXPECT_TRUE(Answers(NewPort));
  EXPECT_FALSE(Answers(OldPort));
}

TEST_F(TServerTest, NewPortOnAnInactiveServerKeepsItInactive) {
  Server.SetPort(FreePort());
  EXPECT_FALSE(Server.GetIsActive());
  EXPECT_TRUE(Events.empty());
}

TEST_F(TServerTest, PortOutsideTheRangeIsARangeErrorAndLeavesTheServerOff) {
  // The nearest values outside 0 to 65535 on either side. The refused port still stops the running
  // server, but the old number stays as the setting.
  for (const int Port : {65536, -1}) {
    SCOPED_TRACE(Port);
    const int OldPort = FreePort();
    Server.SetPort(OldPort);
    // The refusal in the first turn left the server off, so each turn has to switch it on again.
    Server.SetIsActive(true);
    Events.clear();
    EXPECT_THROW(Server.SetPort(Port), OV::ERangeError);
    EXPECT_FALSE(Server.GetIsActive());
    EXPECT_EQ(Server.GetPort(), OldPort);
    EXPECT_EQ(Events, std::vector<bool>{false});
  }
  EXPECT_NO_THROW(Server.SetPort(65535));
}

TEST_F(TServerTest, BoundAddressesAreTheLocalIPv4AddressesWithThePort) {
  const int Port = FreePort();
  Server.SetPort(Port);
  Server.SetIsActive(true);
  const auto Addresses = Server.GetBoundIPAddresses();
  EXPECT_EQ(Addresses, TNimboStandaloneServer::GetLocalIPAddresses(std::to_string(Port)));
  EXPECT_NE(std::find(Addresses.begin(), Addresses.end(), "127.0.0.1:" + std::to_string(Port)),
            Addresses.end());
  for (const auto& Address : Addresses) {
    // One colon only: the one before the port, so no IPv6 address.
    EXPECT_EQ(std::count(Address.begin(), Address.end(), ':'), 1) << Address;
  }
  ASSERT_EQ(Server.GetBindings().size(), 1u);
  EXPECT_EQ(Server.GetBindings().front().IP, "0.0.0.0");
  // With an empty port nothing is appended, so not even one colon may appear.
  for (const auto& Address : TNimboStandaloneServer::GetLocalIPAddresses(""))
    EXPECT_EQ(Address.find(':'), std::string::npos) << Address;
}

TEST_F(TServerTest, PortZeroListensOnAPortTheSystemChooses) {
  Server.SetPort(0);
  Server.SetIsActive(true);
  ASSERT_TRUE(Server.GetIsActive());
  // The number exists only once the socket is bound, so it is read from the binding and not from
  // the setting.
  const int Bound = Server.GetBindings().front().Port;
  EXPECT_GT(Bound, 0);
  EXPECT_TRUE(Answers(Bound));
}

// Switching off never waits for a request (the UI thread does it): the socket closes at once and
// the request in progress is still answered; the stop is told when its connection has closed.
TEST_F(TServerTest, StoppingClosesTheSocketAtOnceAndStillAnswersTheRequestInProgress) {
  const int Port = FreePort();
  Server.SetPort(Port);
  // Atomic because the stop may be told on another thread while the test reads the count.
  std::atomic<int> Stopped = 0;
  Server.OnStopped = [&](TNimboStandaloneServer&) { ++Stopped; };
  Server.SetIsActive(true);
  Tavro::Test::SlowActionStarted = false;
  Tavro::Test::SlowActionFinished = false;
  Tavro::Test::SlowActionHeld = true;
  auto Answer = StartSlowRequest(Port);
  Server.SetIsActive(false);
  EXPECT_FALSE(Server.GetIsActive());
  // The action is still held, so this shows that switching off returned without waiting for it.
  EXPECT_FALSE(Tavro::Test::SlowActionFinished);
  EXPECT_FALSE(Answers(Port)) << "the listening socket is closed";
  EXPECT_EQ(Stopped, 0);
  Tavro::Test::SlowActionHeld = false;
  EXPECT_EQ(Answer.get(), "slow done");
  // The client can have its answer before its connection has closed, so the count is read only
  // after this wait, which gives up after 10 s.
  EXPECT_TRUE(Server.WaitStopped(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(Stopped, 1);
  EXPECT_EQ(Events, (std::vector<bool>{true, false}));
}

// At the process limit no worker thread can be started: the request hears so, and the service
// goes on answering.
TEST_F(TServerTest, AFailedThreadStartIsAnsweredServiceUnavailable) {
  const int Port = FreePort();
  Server.SetPort(Port);
  Server.SetIsActive(true);
  // No worker left: the next request needs a thread of its own.
  OV::TThreadPool::JoinAll();
  OV::TThreadPool::SimulateThreadStartFailure(true);
  httplib::Client Client("127.0.0.1", Port);
  const auto Refused = Client.Get("/test/head");
  // Asked while thread starts still fail. Both results are only stored here and checked after the
  // simulation is off, so a failed assertion cannot leave it on for later tests.
  const bool Alive = Answers(Port);
  OV::TThreadPool::SimulateThreadStartFailure(false);
  ASSERT_TRUE(Refused);
  EXPECT_EQ(Refused->status, 503);
  EXPECT_NE(Refused->body.find("no thread"), std::string::npos) << Refused->body;
  EXPECT_TRUE(Alive);
  const auto Served = Client.Get("/test/head");
  ASSERT_TRUE(Served);
  EXPECT_EQ(Served->status, 200);
}

// A request that outlives the stop deadline loses its client; the stop is told then, and the
// server may start again on the same port meanwhile.
TEST_F(TServerTest, AtTheStopDeadlineBusyConnectionsAreClosed) {
  const int Port = FreePort();
  Server.SetPort(Port);
  Server.SetStopDeadline(std::chrono::milliseconds(100));
  std::atomic<int> Stopped = 0;
  Server.OnStopped = [&](TNimboStandaloneServer&) { ++Stopped; };
  Server.SetIsActive(true);
  Tavro::Test::SlowActionStarted = false;
  Tavro::Test::SlowActionHeld = true;
  auto Answer = StartSlowRequest(Port);
  Server.SetIsActive(false);
  // The action is still held, so only the closing of its connection can end the client's wait.
  EXPECT_EQ(Answer.get(), "no answer");
  // Waits up to 500 times 10 ms, 5 s in all, for the stop to be told.
  for (int I = 0; I < 500 && Stopped == 0; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Stopped, 1);
  // The action of the first run is still held at this point: the new start must not depend on its
  // end.
  Server.SetIsActive(true);
  EXPECT_TRUE(Server.GetIsActive());
  EXPECT_TRUE(Answers(Port));
  Tavro::Test::SlowActionHeld = false;
  Server.SetIsActive(false);
  EXPECT_TRUE(Server.WaitStopped(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

} // namespace

namespace {

// Everything the listener writes back to a connection that sends ARequests and then closes its
// sending side.
std::string WrittenBack(int APort, const std::string& ARequests) {
  const int Handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(static_cast<uint16_t>(APort));
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval Timeout{5, 0};
  setsockopt(Handle, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
  std::string Written;
  // A failed connection or a send that takes only part of the bytes leaves the result empty.
  if (connect(Handle, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0 &&
      send(Handle, ARequests.data(), ARequests.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(ARequests.size())) {
    // Ends only the sending side: the listener learns that a request cut off midway will not be
    // completed, while its answers can still be read.
    shutdown(Handle, SHUT_WR);
    char Buffer[4096];
    for (ssize_t Read; (Read = recv(Handle, Buffer, sizeof Buffer, 0)) > 0;)
      Written.append(Buffer, static_cast<size_t>(Read));
  }
  close(Handle);
  return Written;
}

// The fuzzer and its replay test reach the router through AnswerRequests; what they exercise must
// be what a connection gets.
TEST_F(TServerTest, RequestsAnsweredWithoutASocketAreAnsweredAsTheListenerDoes) {
  const int Port = FreePort();
  Server.SetPort(Port);
  Server.SetBindAddress("127.0.0.1");
  Server.SetIsActive(true);
  ASSERT_TRUE(Server.GetIsActive());
  // Ends without the blank line, so that each case can add its own headers for the body's length.
  const std::string Echo =
      "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  // The framing decides where a request ends: {"Id":1} has 8 bytes, so with Content-Length 8 the
  // GET right behind it is a second request. Other cases give two different lengths, promise 10
  // bytes and send 5, or end before the head is complete.
  const std::string Cases[] = {
      "GET /ping HTTP/1.1\r\nHost: x\r\n\r\nGET /info HTTP/1.1\r\nHost: x\r\n\r\n",
      Echo + "Content-Length: 8\r\n\r\n{\"Id\":1}GET /info HTTP/1.1\r\nConnection: close\r\n\r\n",
      Echo + "Transfer-Encoding: chunked\r\n\r\n8\r\n{\"Id\":2}\r\n0\r\n\r\n",
      Echo + "Content-Length: 8\r\nContent-Length: 9\r\n\r\n{\"Id\":1}",
      Echo + "Content-Length: 10\r\n\r\n{\"Id\"",
      Echo + "Content-Length: 2000000\r\n\r\n{}",
      "FOO /ping HTTP/1.1\r\nHost: x\r\n\r\n",
      "not a request at all\r\n\r\n",
      "GET /ping HTTP/1.1\r\nHost: x",
      "GET /ping HTTP/1.0\r\n\r\nGET /ping HTTP/1.1\r\n\r\n",
  };
  for (const std::string& Requests : Cases) {
    SCOPED_TRACE(Requests);
    // The socket's answer is the expected value, so the test asks for equality of the two ways and
    // not for a certain text. The address passed below is the one this connection comes from.
    const std::string Expected = WrittenBack(Port, Requests);
    EXPECT_EQ(NB::Test::AnswerRequests(Requests, "127.0.0.1"), Expected);
  }
}

} // namespace
