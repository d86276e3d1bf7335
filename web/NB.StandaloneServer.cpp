#include "NB.StandaloneServer.h"

#include "NB.Listener.h"
#include "OV.SysUtils.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/error.hpp>

namespace NB {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using TClock = std::chrono::steady_clock;

bool IsWildcard(const std::string& AAddress) {
  return AAddress == "0.0.0.0" || AAddress == "::";
}

} // namespace

TNimboStandaloneServer::TNimboStandaloneServer() = default;

TNimboStandaloneServer::~TNimboStandaloneServer() {
  Stop();
  if (!WaitStopped(TClock::now() + cShutdownDeadline)) {
    // A request that outlives the deadline still holds its connection, and with it the loop: the
    // loop is left to it rather than destroyed under it.
    for (auto& Listener : FRetired)
      static_cast<void>(Listener.release());
  }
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
      } catch (const std::exception& E) {
        // Whatever stops the listener from starting leaves it off; the caller sees IsActive.
        Stop();
        FStartError = E.what();
        FPortTaken = false;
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

void TNimboStandaloneServer::Restart(const std::function<void()>& AChange) {
  const bool WasActive = GetIsActive();
  if (WasActive)
    SetIsActive(false);
  FBindings.clear();
  AChange();
  SetIsActive(WasActive);
}

void TNimboStandaloneServer::SetPort(int AValue) {
  if (AValue == FPort)
    return;
  Restart([this, AValue] {
    if (AValue < 0 || AValue > cMaxPort)
      throw OV::ERangeError("Range check error: port " + std::to_string(AValue) +
                            " is outside 0 to " + std::to_string(cMaxPort));
    FPort = AValue;
  });
}

void TNimboStandaloneServer::SetBindAddress(const std::string& AValue) {
  const std::string Address = AValue.empty() ? cDefaultBindAddress : AValue;
  if (Address == FBindAddress)
    return;
  Restart([this, &Address] { FBindAddress = Address; });
}

std::vector<std::string> TNimboStandaloneServer::GetBoundIPAddresses() const {
  std::vector<std::string> Addresses;
  if (!GetIsActive())
    return Addresses;
  for (const auto& Binding : FBindings) {
    // A wildcard binding serves every local IPv4 address, the IPv6 one too.
    if (IsWildcard(Binding.IP)) {
      for (auto& Address : GetLocalIPAddresses(std::to_string(Binding.Port)))
        Addresses.push_back(std::move(Address));
    } else if (Binding.IPVersion == OV::TIPVersion::IPv4) {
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

bool TNimboStandaloneServer::Start() {
  auto Listener = std::make_unique<TListener>(FRequestTimeout, FWritePace);
  beast::error_code Error;
  const int BoundPort = Listener->Start(FBindAddress, FPort, Error);
  FPortTaken = BoundPort < 0 && Error == asio::error::address_in_use;
  if (BoundPort < 0) {
    FStartError = FPortTaken
                      ? "Port " + std::to_string(FPort) + " is already in use by another program"
                      : Error.message();
    return false;
  }
  FListener = std::move(Listener);
  const bool IsV6 = FBindAddress.find(':') != std::string::npos;
  FBindings = {{FBindAddress, BoundPort, IsV6 ? OV::TIPVersion::IPv6 : OV::TIPVersion::IPv4}};
  FStartError.clear();
  return true;
}

std::string TNimboStandaloneServer::ClientOf(const std::string& AAddress) {
  const auto Address = TListener::PlainAddress(asio::ip::make_address(AAddress));
  const auto Client = TListener::ClientGroup(Address);
  return Client == Address ? Address.to_string() : Client.to_string() + "/64";
}

void TNimboStandaloneServer::Stop() {
  ReapRetired();
  FBindings.clear();
  if (!FListener)
    return;
  FListener->BeginStop(FStopDeadline, [this] {
    if (OnStopped)
      OnStopped(*this);
  });
  FRetired.push_back(std::move(FListener));
}

void TNimboStandaloneServer::ReapRetired() {
  for (auto It = FRetired.begin(); It != FRetired.end();) {
    if ((*It)->WaitEnded(TClock::now())) {
      (*It)->Join();
      It = FRetired.erase(It);
    } else {
      ++It;
    }
  }
}

bool TNimboStandaloneServer::WaitStopped(std::chrono::steady_clock::time_point AUntil) {
  bool AllEnded = true;
  for (auto& Listener : FRetired) {
    if (!Listener->WaitEnded(AUntil)) {
      // Past the deadline: the clients are let go, the requests may still end in time.
      Listener->CloseAll();
      AllEnded = false;
    }
  }
  if (!AllEnded)
    return false;
  ReapRetired();
  return true;
}

} // namespace NB
