// A bare cpp-httplib server answering GET /ping with the bytes the service answers, with settings
// like the service's listener (a pool of the same size, keep-alive, timeouts, SO_REUSEADDR only,
// the system's backlog): a well-tuned thread-per-connection server to hold the service against.
#include "NB.StandaloneServer.h"
#include "OV.Json.h"
#include "OV.ThreadPool.h"
#include "Tavro.Config.h"

#include <cstdio>
#include <httplib.h>
#include <sys/socket.h>

namespace {

class TBareServer : public httplib::Server {
public:
  void RaiseBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

void ReuseAddressOnly(socket_t ASocket) {
  const int Yes = 1;
  setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof Yes);
}

void ApplyListenerSettings(httplib::Server& AServer) {
  using NB::TNimboStandaloneServer;
  AServer.set_tcp_nodelay(true);
  AServer.set_keep_alive_max_count(TNimboStandaloneServer::cKeepAliveMaxCount);
  AServer.set_keep_alive_timeout(TNimboStandaloneServer::cKeepAliveTimeout.count());
  AServer.set_read_timeout(5, 0);
  AServer.set_write_timeout(5, 0);
  AServer.set_socket_options(ReuseAddressOnly);
  AServer.new_task_queue = [] {
    return new httplib::ThreadPool(OV::TThreadPool::Blocking().MaxThreads());
  };
}

} // namespace

int main(int argc, char* argv[]) {
  const int Port = argc > 1 ? std::atoi(argv[1]) : 0;
  const std::string Body = OV::TJSONHelper::ToJSON(
      OV::TJSON{{"StatusCode", 0}, {"Results", Tavro::TTavroConfig::GetAppVersion()}});
  TBareServer Server;
  ApplyListenerSettings(Server);
  Server.Get("/ping", [&Body](const httplib::Request&, httplib::Response& AResponse) {
    AResponse.set_content(Body, "application/json");
  });
  const int Bound = Port == 0 ? Server.bind_to_any_port("0.0.0.0")
                              : (Server.bind_to_port("0.0.0.0", Port) ? Port : -1);
  if (Bound < 0) {
    std::fprintf(stderr, "cannot listen on port %d\n", Port);
    return 1;
  }
  Server.RaiseBacklog();
  std::printf("%d\n", Bound);
  std::fflush(stdout);
  Server.listen_after_bind();
  return 0;
}
