#include "NB.StandaloneServer.h"

#include "NB.WebModule.h"
#include "OV.SysUtils.h"

#include <atomic>
#include <chrono>
#include <httplib.h>
#include <sys/socket.h>

namespace NB {

namespace {

constexpr const char* cIPv4Wildcard = "0.0.0.0";
// Connections stay open for many requests but are given up quickly when idle, since switching
// the server off waits for every open connection.
constexpr size_t cKeepAliveMaxCount = 1000;
constexpr time_t cKeepAliveTimeoutSeconds = 2;
// Without them a request whose body never arrives holds its thread for good.
constexpr time_t cReadTimeoutSeconds = 5;
constexpr time_t cWriteTimeoutSeconds = 5;

// No endpoint takes more; a larger body is refused before it costs memory.
constexpr size_t cMaxBodyLength = 1024 * 1024;
const std::string cBodyTooLargeMessage =
    "Request body is larger than " + std::to_string(cMaxBodyLength) + " bytes";
constexpr const char* cAmbiguousFramingMessage =
    "Request framing is ambiguous: one Content-Length of digits, or Transfer-Encoding alone";

// The request as the router sees it, read from the library's request; the body is the one read
// here when the library left it to us.
class TLibraryRequest : public TWebRequest {
public:
  // The path as sent: routes match it exactly, so "%70ing" is not "/ping".
  explicit TLibraryRequest(const httplib::Request& ARequest, const std::string* ABody = nullptr)
      : FRequest(ARequest), FPath(ARequest.target.substr(0, ARequest.target.find('?'))),
        FBody(ABody ? *ABody : ARequest.body) {}

  const std::string& Method() const override { return FRequest.method; }
  const std::string& PathInfo() const override { return FPath; }
  std::string Query() const override {
    const size_t Mark = FRequest.target.find('?');
    return Mark == std::string::npos ? std::string() : FRequest.target.substr(Mark + 1);
  }
  const std::string& RemoteAddr() const override { return FRequest.remote_addr; }
  std::string Host() const override { return FRequest.get_header_value("Host"); }
  std::string ContentType() const override { return FRequest.get_header_value("Content-Type"); }
  const std::string& Content() const override { return FBody; }
  std::string GetFieldByName(const std::string& AName) const override {
    return FRequest.get_header_value(AName);
  }

private:
  const httplib::Request& FRequest;
  const std::string FPath;
  const std::string& FBody;
};

void Dispatch(const httplib::Request& ARequest, httplib::Response& AResponse,
              const std::string* ABody = nullptr) {
  TLibraryRequest Request(ARequest, ABody);
  TWebResponse Response;
  bool Handled = false;
  TNimboWebModule::DefaultHandler(Request, Response, Handled);
  AResponse.status = Response.StatusCode;
  for (const auto& [Name, Value] : Response.CustomHeaders)
    AResponse.set_header(Name, Value);
  if (!Response.ContentType.empty())
    AResponse.set_header("Content-Type", Response.ContentType);
  AResponse.body = std::move(Response.Content);
}

bool CarriesBody(const httplib::Request& ARequest) {
  if (ARequest.has_header("Transfer-Encoding"))
    return true;
  const std::string Length = ARequest.get_header_value("Content-Length");
  return !Length.empty() && Length != "0";
}

// The library reads a body only for these; for every other request it leaves the body unread.
bool LibraryReadsBody(const httplib::Request& ARequest) {
  const std::string& Method = ARequest.method;
  if (Method == "POST" || Method == "PUT" || Method == "PATCH")
    return true;
  return Method == "DELETE" && ARequest.has_header("Content-Length");
}

void Refuse(httplib::Response& AResponse, int AStatus, const std::string& AMessage) {
  AResponse.status = AStatus;
  AResponse.set_content(AMessage, "text/html");
  AResponse.set_header("Connection", "close");
}

bool IsDigits(const std::string& AText) {
  return !AText.empty() && AText.find_first_not_of("0123456789") == std::string::npos;
}

// A peer and a proxy must agree on where a body ends: two lengths, a length that is no number,
// or a length beside a transfer coding let them disagree (request smuggling).
bool HasAmbiguousFraming(const httplib::Request& ARequest) {
  const size_t Lengths = ARequest.get_header_value_count("Content-Length");
  if (Lengths == 0)
    return false;
  return Lengths > 1 || ARequest.has_header("Transfer-Encoding") ||
         !IsDigits(ARequest.get_header_value("Content-Length"));
}

// Reads the body through the library up to cMaxBodyLength. A longer body with a length is
// skipped by the library itself (payload limit); a longer chunked body is read on but not kept,
// so that the connection stays in step with the peer.
void ReadBodyAndDispatch(const httplib::Request& ARequest, httplib::Response& AResponse,
                         const httplib::ContentReader& AReader) {
  std::string Body;
  bool TooLarge = false;
  const bool Read = AReader([&](const char* AData, size_t ALength) {
    if (TooLarge || Body.size() + ALength > cMaxBodyLength) {
      TooLarge = true;
      return true;
    }
    Body.append(AData, ALength);
    return true;
  });
  if (TooLarge || AResponse.status == 413) {
    Refuse(AResponse, 413, cBodyTooLargeMessage);
    return;
  }
  if (!Read) {
    Refuse(AResponse, 400, "Request body could not be read");
    return;
  }
  AResponse.status = 200;
  Dispatch(ARequest, AResponse, &Body);
}

// One dispatcher for every request the library's parser accepts. Requests with a body the
// library reads are dispatched by catch-all routes once the body is in; all others right away,
// before the library's own routing. A POST that announces no body has none, and is dispatched
// at once instead of the library waiting for the peer to close.
void InstallDispatcher(httplib::Server& AServer) {
  AServer.set_pre_routing_handler(
      [](const httplib::Request& ARequest, httplib::Response& AResponse) {
        if (HasAmbiguousFraming(ARequest)) {
          Refuse(AResponse, 400, cAmbiguousFramingMessage);
          return httplib::Server::HandlerResponse::Handled;
        }
        const bool HasBody = CarriesBody(ARequest);
        if (HasBody && LibraryReadsBody(ARequest))
          return httplib::Server::HandlerResponse::Unhandled;
        Dispatch(ARequest, AResponse);
        // A body the library leaves unread would be taken for the next request on this connection.
        if (HasBody)
          AResponse.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      });
  const std::string Anything = ".*";
  AServer.Post(Anything, ReadBodyAndDispatch);
  AServer.Put(Anything, ReadBodyAndDispatch);
  AServer.Patch(Anything, ReadBodyAndDispatch);
  AServer.Delete(Anything, ReadBodyAndDispatch);
}

// Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, with which a second listener on a
// taken port would succeed and share the port instead of being refused.
void ReuseAddressOnly(socket_t ASocket) {
  const int Yes = 1;
  setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof Yes);
}

} // namespace

class TNimboStandaloneServer::TListener : public httplib::Server {
public:
  // The library listens with a backlog of 5, compiled in: a burst of new connections beyond that
  // is dropped by the kernel and the clients' first requests fail. Listening again on the bound
  // socket raises the backlog to the system's limit.
  void RaiseBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

TNimboStandaloneServer::TNimboStandaloneServer() = default;

TNimboStandaloneServer::~TNimboStandaloneServer() {
  Stop();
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
      } catch (...) {
        // Whatever stops the listener from starting leaves it off; the caller sees IsActive.
        Stop();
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

void TNimboStandaloneServer::SetPort(int AValue) {
  if (AValue == FPort)
    return;
  const bool WasActive = GetIsActive();
  if (WasActive)
    SetIsActive(false);
  FBindings.clear();
  if (AValue < 0 || AValue > cMaxPort)
    throw OV::ERangeError("Range check error: port " + std::to_string(AValue) +
                          " is outside 0 to " + std::to_string(cMaxPort));
  FPort = AValue;
  SetIsActive(WasActive);
}

std::vector<std::string> TNimboStandaloneServer::GetBoundIPAddresses() const {
  std::vector<std::string> Addresses;
  if (!GetIsActive())
    return Addresses;
  for (const auto& Binding : FBindings) {
    if (Binding.IPVersion != OV::TIPVersion::IPv4)
      continue;
    if (Binding.IP == cIPv4Wildcard) {
      for (auto& Address : GetLocalIPAddresses(std::to_string(Binding.Port)))
        Addresses.push_back(std::move(Address));
    } else {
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

void TNimboStandaloneServer::ApplyListenerSettings(httplib::Server& AServer) {
  AServer.set_tcp_nodelay(true);
  AServer.set_keep_alive_max_count(cKeepAliveMaxCount);
  AServer.set_keep_alive_timeout(cKeepAliveTimeoutSeconds);
  AServer.set_read_timeout(cReadTimeoutSeconds, 0);
  AServer.set_write_timeout(cWriteTimeoutSeconds, 0);
  AServer.set_payload_max_length(cMaxBodyLength);
  AServer.set_socket_options(ReuseAddressOnly);
  AServer.new_task_queue = [] { return new httplib::ThreadPool(cThreadPoolSize); };
}

bool TNimboStandaloneServer::Start() {
  auto Listener = std::make_unique<TListener>();
  ApplyListenerSettings(*Listener);
  InstallDispatcher(*Listener);
  const int BoundPort = FPort == 0 ? Listener->bind_to_any_port(cIPv4Wildcard)
                                   : (Listener->bind_to_port(cIPv4Wildcard, FPort) ? FPort : -1);
  if (BoundPort < 0)
    return false;
  Listener->RaiseBacklog();
  auto Finished = std::make_shared<std::atomic<bool>>(false);
  FListenerThread = std::thread([Server = Listener.get(), Finished] {
    Server->listen_after_bind();
    *Finished = true;
  });
  // The library ignores a stop request until its accept loop runs, so wait for that loop.
  while (!Listener->is_running() && !*Finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!Listener->is_running()) {
    FListenerThread.join();
    return false;
  }
  FListener = std::move(Listener);
  FBindings = {{cIPv4Wildcard, BoundPort, OV::TIPVersion::IPv4}};
  return true;
}

void TNimboStandaloneServer::Stop() {
  if (FListener)
    FListener->stop();
  if (FListenerThread.joinable())
    FListenerThread.join();
  FListener.reset();
  FBindings.clear();
}

} // namespace NB
