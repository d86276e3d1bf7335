#include "NB.StandaloneServer.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Routes.h"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Many connections at once: these tests run alone, since every client socket takes a port that a
// test running beside them might have chosen as free.
namespace {

// A client socket from a chosen loopback address (every 127.x.y.z is this machine), so that
// tests can play several clients.
class TRawClient {
public:
  // AReceiveBuffer, when not 0, is the socket's receive buffer: small, the client's side holds
  // little of what the listener writes.
  TRawClient(int APort, const std::string& AFrom, int AReceiveBuffer = 0)
      : FHandle(socket(AF_INET, SOCK_STREAM, 0)) {
    if (AReceiveBuffer != 0)
      setsockopt(FHandle, SOL_SOCKET, SO_RCVBUF, &AReceiveBuffer, sizeof AReceiveBuffer);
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
  int Handle() const { return FHandle; }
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
  // Reads until the end of the stream, at most AChunk bytes at a time with APause after each;
  // answers how many bytes came.
  size_t ReceivePaced(size_t AChunk, std::chrono::milliseconds APause) {
    std::vector<char> Chunk(AChunk);
    size_t Total = 0;
    for (ssize_t Now; (Now = recv(FHandle, Chunk.data(), Chunk.size(), 0)) > 0;) {
      Total += static_cast<size_t>(Now);
      std::this_thread::sleep_for(APause);
    }
    return Total;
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

using NB::TNimboStandaloneServer;

class TListenerUnderLoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    Tavro::Test::RegisterTestRoutes();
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

  TNimboStandaloneServer Server;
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

// An answer is written for as long as the client keeps taking it at the minimum rate: the
// deadline moves with every byte taken. A client that stops taking it, or takes it more slowly
// than the minimum, is let go with the answer cut short.
TEST_F(TListenerUnderLoadTest, SlowButSteadyReadersGetTheirAnswer) {
  using std::chrono::milliseconds;
  struct TCase {
    const char* Name;
    size_t MinRate;
    milliseconds FirstPause;
    bool Whole;
  };
  const TCase Cases[] = {
      {"steady, above the minimum rate", 256 * 1024, milliseconds(2), true},
      {"steady, below the minimum rate", 512 * 1024 * 1024, milliseconds(2), false},
      {"stops for longer than the idle time", 256 * 1024, milliseconds(1600), false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Server.SetIsActive(false);
    Server.SetWritePace({milliseconds(1000), milliseconds(1000), Case.MinRate});
    Server.SetIsActive(true);
    Port = Server.GetBindings().front().Port;
    TRawClient Reader(Port, "127.0.0.1", 16 * 1024);
    ASSERT_TRUE(Reader.Send("GET /test/large HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::vector<char> First(64 * 1024);
    const ssize_t Head = recv(Reader.Handle(), First.data(), First.size(), 0);
    ASSERT_GT(Head, 0);
    std::this_thread::sleep_for(Case.FirstPause);
    // About 10 MiB/s at most: a reading of more than the rate window.
    const size_t Total =
        static_cast<size_t>(Head) + Reader.ReceivePaced(32 * 1024, milliseconds(2));
    if (Case.Whole)
      EXPECT_GT(Total, Tavro::Test::cLargeAnswerSize);
    else
      EXPECT_LT(Total, Tavro::Test::cLargeAnswerSize);
  }
}

// The CPU time the process has used so far.
std::chrono::microseconds CpuTime() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  const auto Of = [](const timeval& ATime) {
    return std::chrono::seconds(ATime.tv_sec) + std::chrono::microseconds(ATime.tv_usec);
  };
  return Of(Usage.ru_utime) + Of(Usage.ru_stime);
}

// The descriptor limit that leaves the process AFree more descriptors: new descriptors take the
// lowest free numbers, and the limit bounds the numbers.
rlim_t LimitLeavingFree(int AFree) {
  int Fd = 0;
  for (int Free = 0; Free < AFree; ++Fd)
    if (fcntl(Fd, F_GETFD) == -1)
      ++Free;
  return static_cast<rlim_t>(Fd);
}

// Out of descriptors, the listener waits for one to be free instead of trying to accept again and
// again, and serves again once connections close.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRO_SANITIZED_BUILD 1
#endif
#endif

TEST_F(TListenerUnderLoadTest, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
#ifdef TAVRO_SANITIZED_BUILD
  // The sanitizers' runtime opens descriptors of its own to check memory; with none left it
  // reports faults that are not there.
  GTEST_SKIP() << "no descriptors are left for the sanitizer runtime";
#endif
  int ToChild[2];
  int FromChild[2];
  ASSERT_EQ(pipe(ToChild), 0);
  ASSERT_EQ(pipe(FromChild), 0);
  rlimit Saved{};
  getrlimit(RLIMIT_NOFILE, &Saved);
  rlimit Low = Saved;
  Low.rlim_cur = LimitLeavingFree(16);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Low), 0);
  // The clients live in a child process, so that their descriptors are not the listener's.
  const pid_t Child = fork();
  if (Child == 0) {
    // Only the ends of its own: a parent that is gone ends the wait below.
    close(ToChild[1]);
    close(FromChild[0]);
    rlimit Limit{};
    getrlimit(RLIMIT_NOFILE, &Limit);
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);
    std::vector<std::unique_ptr<TRawClient>> Held;
    // From an address of their own: the connection that pings is not counted with them.
    for (int I = 0; I < 200; ++I)
      Held.push_back(std::make_unique<TRawClient>(Port, "127.0.3.1"));
    char Go;
    if (read(ToChild[0], &Go, 1) != 1)
      _exit(1);
    Held.clear();
    TRawClient Ping(Port, "127.0.0.1");
    Ping.Send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string Answer = Ping.ReceiveAll();
    const char Served = Answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 'y' : 'n';
    _exit(write(FromChild[1], &Served, 1) == 1 ? 0 : 1);
  }
  ASSERT_GT(Child, 0);
  close(ToChild[0]);
  close(FromChild[1]);
  // The child's connections fill every free descriptor; the rest wait in the backlog.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto Before = CpuTime();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto Used = CpuTime() - Before;
  setrlimit(RLIMIT_NOFILE, &Saved);
  EXPECT_LT(Used, std::chrono::milliseconds(250)) << "accepting spun while out of descriptors";
  ASSERT_EQ(write(ToChild[1], "g", 1), 1);
  char Served = 0;
  EXPECT_EQ(read(FromChild[0], &Served, 1), 1);
  EXPECT_EQ(Served, 'y');
  int Status = 0;
  waitpid(Child, &Status, 0);
  close(ToChild[1]);
  close(FromChild[0]);
}

// All clients together hold fewer connections than the process may hold descriptors: the files
// and tools of the requests being served still find some.
TEST_F(TListenerUnderLoadTest, ConnectionsAreCappedBelowTheDescriptorLimit) {
  rlimit Saved{};
  getrlimit(RLIMIT_NOFILE, &Saved);
  rlimit Low = Saved;
  Low.rlim_cur = LimitLeavingFree(300);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Low), 0);
  // The cap is taken when the listener starts.
  Server.SetIsActive(false);
  Server.SetIsActive(true);
  Port = Server.GetBindings().front().Port;
  const size_t Cap = Low.rlim_cur - TNimboStandaloneServer::cReservedDescriptors;
  int FromChild[2];
  ASSERT_EQ(pipe(FromChild), 0);
  const pid_t Child = fork();
  if (Child == 0) {
    rlimit Limit = Saved;
    setrlimit(RLIMIT_NOFILE, &Limit);
    // 40 clients per address: no address reaches its own cap.
    std::vector<std::unique_ptr<TRawClient>> Clients;
    for (size_t I = 0; I < Cap + 40; ++I)
      Clients.push_back(
          std::make_unique<TRawClient>(Port, "127.0.5." + std::to_string(1 + I / 40)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint32_t Closed = 0;
    for (auto& Client : Clients) {
      char Byte;
      if (recv(Client->Handle(), &Byte, 1, MSG_DONTWAIT) == 0)
        ++Closed;
    }
    _exit(write(FromChild[1], &Closed, sizeof Closed) == sizeof Closed ? 0 : 1);
  }
  ASSERT_GT(Child, 0);
  uint32_t Closed = 0;
  EXPECT_EQ(read(FromChild[0], &Closed, sizeof Closed), static_cast<ssize_t>(sizeof Closed));
  int Status = 0;
  waitpid(Child, &Status, 0);
  setrlimit(RLIMIT_NOFILE, &Saved);
  close(FromChild[0]);
  close(FromChild[1]);
  EXPECT_EQ(Closed, 40u) << "the connections beyond the cap of " << Cap << " are closed at once";
}

TEST(TListenerClientTest, IPv6ClientsAreCountedByTheirSlash64) {
  const std::pair<std::string, std::string> Cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:a:b:c:d", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
  };
  for (const auto& [Address, Client] : Cases)
    EXPECT_EQ(TNimboStandaloneServer::ClientOf(Address), Client) << Address;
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
