#include "NB.StandaloneServer.h"
#include "OV.SysUtils.h"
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
    Server.OnActiveChanged = [this](TNimboStandaloneServer& ASender) {
      EXPECT_EQ(&ASender, &Server);
      Events.push_back(ASender.GetIsActive());
    };
  }

  static bool Answers(int APort) {
    httplib::Client Client("127.0.0.1", APort);
    const auto Response = Client.Get("/ping");
    return Response && Response->status == 200;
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
  Server.SetPort(First.GetPort());
  EXPECT_NO_THROW(Server.SetIsActive(true));
  EXPECT_FALSE(Server.GetIsActive());
  EXPECT_TRUE(Events.empty());
}

TEST_F(TServerTest, SamePortOnAnActiveServerChangesNothing) {
  Server.SetPort(FreePort());
  Server.SetIsActive(true);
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
  for (const int Port : {65536, -1}) {
    SCOPED_TRACE(Port);
    const int OldPort = FreePort();
    Server.SetPort(OldPort);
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
  for (const auto& Address : TNimboStandaloneServer::GetLocalIPAddresses(""))
    EXPECT_EQ(Address.find(':'), std::string::npos) << Address;
}

TEST_F(TServerTest, PortZeroListensOnAPortTheSystemChooses) {
  Server.SetPort(0);
  Server.SetIsActive(true);
  ASSERT_TRUE(Server.GetIsActive());
  const int Bound = Server.GetBindings().front().Port;
  EXPECT_GT(Bound, 0);
  EXPECT_TRUE(Answers(Bound));
}

TEST_F(TServerTest, StoppingWaitsForTheRequestInProgress) {
  const int Port = FreePort();
  Server.SetPort(Port);
  Server.SetIsActive(true);
  Tavro::Test::SlowActionStarted = false;
  Tavro::Test::SlowActionFinished = false;
  auto Answer = std::async(std::launch::async, [Port] {
    httplib::Client Client("127.0.0.1", Port);
    const auto Response = Client.Get("/test/slow");
    return Response ? Response->body : std::string("no answer");
  });
  while (!Tavro::Test::SlowActionStarted)
    std::this_thread::yield();
  Server.SetIsActive(false);
  EXPECT_TRUE(Tavro::Test::SlowActionFinished);
  EXPECT_EQ(Answer.get(), "slow done");
}

} // namespace

namespace {

// A client socket from a chosen loopback address (every 127.x.y.z is this machine), so that
// tests can play several clients.
class TRawClient {
public:
  TRawClient(int APort, const std::string& AFrom) : FHandle(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    inet_pton(AF_INET, AFrom.c_str(), &Local.sin_addr);
    bind(FHandle, reinterpret_cast<sockaddr*>(&Local), sizeof Local);
    sockaddr_in Remote{};
    Remote.sin_family = AF_INET;
    Remote.sin_port = htons(static_cast<uint16_t>(APort));
    inet_pton(AF_INET, "127.0.0.1", &Remote.sin_addr);
    timeval Timeout{5, 0};
    setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
    FConnected = connect(FHandle, reinterpret_cast<sockaddr*>(&Remote), sizeof Remote) == 0;
  }
  ~TRawClient() { close(FHandle); }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  bool Connected() const { return FConnected; }
  bool Send(const std::string& AData) {
    return send(FHandle, AData.data(), AData.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(AData.size());
  }
  // What arrives until the listener closes the connection (or 5 s pass in silence).
  std::string ReceiveAll() {
    std::string Data;
    char Chunk[4096];
    for (ssize_t Now; (Now = recv(FHandle, Chunk, sizeof Chunk, 0)) > 0;)
      Data.append(Chunk, static_cast<size_t>(Now));
    return Data;
  }
  // True when the listener closed the connection: the read sees the end of the stream.
  bool IsClosedByPeer() {
    char Byte;
    return recv(FHandle, &Byte, 1, 0) == 0;
  }

private:
  int FHandle;
  bool FConnected = false;
};

std::string ClientAddress(size_t AIndex) {
  return "127.0.1." + std::to_string(2 + AIndex / 60);
}

class TListenerUnderLoadTest : public TServerTest {
protected:
  void SetUp() override {
    TServerTest::SetUp();
    Server.SetPort(0);
    Server.SetIsActive(true);
    ASSERT_TRUE(Server.GetIsActive());
    Port = Server.GetBindings().front().Port;
  }

  // GET /ping from a client of its own, which gives up after 3 s.
  bool PingAnswers() {
    httplib::Client Client("127.0.0.1", Port);
    Client.set_read_timeout(3, 0);
    Client.set_connection_timeout(3, 0);
    const auto Response = Client.Get("/ping");
    return Response && Response->status == 200;
  }

  int Port = 0;
};

// Clients that hold connections without finishing a request cost the listener no thread: a new
// client is served while they hang on.
TEST_F(TListenerUnderLoadTest, SlowAndSilentClientsDoNotHoldOthersUp) {
  std::vector<std::unique_ptr<TRawClient>> Dripping;
  for (size_t I = 0; I < 100; ++I) {
    Dripping.push_back(std::make_unique<TRawClient>(Port, ClientAddress(I)));
    ASSERT_TRUE(Dripping.back()->Connected());
  }
  std::atomic<bool> Done = false;
  std::thread Drip([&] {
    const std::string Request = "POST /test/echo HTTP/1.1\r\nHost: x\r\n";
    for (size_t At = 0; !Done && At < Request.size(); ++At) {
      for (auto& Client : Dripping)
        Client->Send(Request.substr(At, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_TRUE(PingAnswers());

  std::vector<std::unique_ptr<TRawClient>> Idle;
  for (size_t I = 0; I < 1000; ++I) {
    Idle.push_back(std::make_unique<TRawClient>(Port, ClientAddress(100 + I)));
    ASSERT_TRUE(Idle.back()->Connected());
  }
  EXPECT_TRUE(PingAnswers());
  Done = true;
  Drip.join();
}

TEST_F(TListenerUnderLoadTest, RequestNotCompleteInTimeIsAnswered408) {
  Server.SetIsActive(false);
  Server.SetRequestTimeout(std::chrono::milliseconds(300));
  Server.SetIsActive(true);
  Port = Server.GetBindings().front().Port;
  TRawClient Slow(Port, "127.0.0.1");
  ASSERT_TRUE(Slow.Send("GET /ping HTTP/1.1\r\nHost: x\r\n"));
  const std::string Answer = Slow.ReceiveAll();
  EXPECT_EQ(Answer.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << Answer;
  EXPECT_NE(Answer.find("Connection: close\r\n"), std::string::npos);
}

TEST_F(TListenerUnderLoadTest, OneAddressHoldsAtMost64Connections) {
  std::vector<std::unique_ptr<TRawClient>> Held;
  for (size_t I = 0; I < TNimboStandaloneServer::cMaxConnectionsPerAddress; ++I) {
    Held.push_back(std::make_unique<TRawClient>(Port, "127.0.2.1"));
    ASSERT_TRUE(Held.back()->Send("G"));
  }
  TRawClient Extra(Port, "127.0.2.1");
  ASSERT_TRUE(Extra.Connected());
  EXPECT_TRUE(Extra.IsClosedByPeer());
  // Other addresses are served as before, and a held connection still completes its request.
  EXPECT_TRUE(PingAnswers());
  ASSERT_TRUE(Held.front()->Send("ET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(Held.front()->ReceiveAll().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(TListenerUnderLoadTest, PipelinedRequestsAreAnsweredInOrder) {
  const auto Post = [](const std::string& ABody, const std::string& AExtra = "") {
    return "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + AExtra +
           "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
  };
  const auto Responses = Tavro::Test::SendRawAll(
      Port, Post("{\"Id\":1}") + Post("{\"Id\":2}") + Post("{\"Id\":3}", "Connection: close\r\n"));
  ASSERT_EQ(Responses.size(), 3u);
  for (size_t I = 0; I < 3; ++I)
    EXPECT_EQ(Responses[I].Body,
              "{\"StatusCode\":0,\"Results\":{\"Id\":" + std::to_string(I + 1) + "}}");
}

} // namespace
