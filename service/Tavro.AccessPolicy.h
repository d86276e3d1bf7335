#pragma once

#include "NB.Core.h"
#include "OV.Snapshot.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Tavro {

class TTavroConfig;

// Who on the network is served: the clients within the allowed address ranges (this machine
// always), requests whose Host names this machine (an IP address, localhost, the machine's name)
// or an allowed host name, and, when an access token is set, only requests that carry it as a
// bearer token. GET /ping stays open to all but the clients refused, so that an IDE can still
// find the service. Requests run on many
// threads; the settings are taken over as one snapshot when they change, so a request never sees
// half of a change.
class TAccessPolicy : public NB::IWebAuthorization, public NB::IWebAccessCheck {
public:
  static constexpr const char* cOutsideText = "This address is not among the clients served";
  static constexpr const char* cHostText = "This host name is not among the names served";
  // Allows every host name in the allowed hosts.
  static constexpr const char* cAnyHost = "*";
  static constexpr const char* cUnauthorizedText = "A valid access token is required";
  static constexpr const char* cChallenge = "Bearer";
  static constexpr const char* cOpenPath = "/ping";
  // Longer tokens, or tokens with control characters, cannot be sent in a header line.
  static constexpr size_t cMaxTokenLength = 256;
  // This machine, which an IDE reaches through an SSH tunnel.
  static constexpr const char* cAlwaysServed[] = {"127.0.0.1", "::1"};

  TAccessPolicy();
  ~TAccessPolicy() override;

  // Takes over the allowed clients and the access token of AConfig. A range that cannot be read
  // is logged, once for each text, and serves no one; with no readable range left only this
  // machine is served, never everyone.
  void Apply(const TTavroConfig& AConfig);

  bool IsAuthorized(NB::TWebRequest& ARequest) override;
  NB::TWebAccess CheckAccess(NB::TWebRequest& ARequest) override;
  NB::TWebAccess CheckClient(const std::string& ARemoteAddr) override;

  // An address ("10.0.0.5", "fd00::1") or an address range in CIDR form ("192.168.1.0/24").
  static bool IsAddressRange(const std::string& AText);
  static bool IsAddress(const std::string& AText);
  // The ranges of a text holding them one per line or separated by commas, blanks dropped.
  static std::vector<std::string> SplitRanges(const std::string& AText);
  // Whether AHost (a Host header's value) names this machine: an IP address, localhost, or one of
  // AMachineNames, ignoring letter case, port and a final dot; or one of AAllowedHosts.
  static bool IsServedHost(const std::string& AHost, const std::vector<std::string>& AMachineNames,
                           const std::vector<std::string>& AAllowedHosts);
  // This machine's own names: its host name, without and with ".local", and its first label.
  static std::vector<std::string> MachineNames(const std::string& AHostName);
  // A fresh token of cTokenLength letters and digits from the system's secure random source.
  static std::string NewToken();
  static constexpr size_t cTokenLength = 32;

private:
  struct TSettings;
  OV::TSnapshot<const TSettings> FSettings;
  // Texts already reported as unreadable; Apply runs on the UI thread only.
  std::set<std::string> FReported;

  static NB::TWebAccess CheckClient(const TSettings& ASettings, const std::string& AAddress);
  static NB::TWebAccess CheckToken(const TSettings& ASettings, NB::TWebRequest& ARequest);
  static NB::TWebAccess CheckHost(const TSettings& ASettings, NB::TWebRequest& ARequest);
};

} // namespace Tavro
