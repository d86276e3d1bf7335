// A bare cpp-httplib server answering GET /ping with the bytes the service answers, with the
// service's listener settings (thread pool, keep-alive, timeouts, socket options, backlog): what
// is left to compare is the service's own dispatch (router, middleware, action, envelope).
#include "NB.StandaloneServer.h"
#include "OV.Json.h"
#include "Tavro.Config.h"

#include <cstdio>
#include <httplib.h>
#include <sys/socket.h>

namespace {

class TBareServer : public httplib::Server {
public:
  void RaiseBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

} // namespace

int main(int argc, char* argv[]) {
  const int Port = argc > 1 ? std::atoi(argv[1]) : 0;
  const std::string Body = OV::TJSONHelper::ToJSON(
      OV::TJSON{{"StatusCode", 0}, {"Results", Tavro::TTavroConfig::GetAppVersion()}});
  TBareServer Server;
  NB::TNimboStandaloneServer::ApplyListenerSettings(Server);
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
