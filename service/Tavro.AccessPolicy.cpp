#include "Tavro.AccessPolicy.h"

#include "OV.LogText.h"
#include "OV.SysUtils.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"

#include <QString>
#include <QSysInfo>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <variant>

namespace Tavro {

namespace ip = boost::asio::ip;

namespace {

// An allowed range; a single address is kept as a range of one (/32, /128).
using TAddressRange = std::variant<ip::network_v4, ip::network_v6>;

// Whether AAddress lies in ARange: the network it gives with the range's prefix is the range's.
bool Contains(const TAddressRange& ARange, const ip::address& AAddress) {
  if (const auto* V4 = std::get_if<ip::network_v4>(&ARange))
    return AAddress.is_v4() &&
           ip::network_v4(AAddress.to_v4(), V4->prefix_length()).network() == V4->network();
  const auto& V6 = std::get<ip::network_v6>(ARange);
  return AAddress.is_v6() &&
         ip::network_v6(AAddress.to_v6(), V6.prefix_length()).network() == V6.network();
}

std::optional<ip::address> ParseAddress(const std::string& AText) {
  boost::system::error_code Error;
  const ip::address Address = ip::make_address(AText, Error);
  if (Error)
    return std::nullopt;
  return Address;
}

std::optional<TAddressRange> ParseRange(const std::string& AText) {
  if (AText.find('/') == std::string::npos) {
    const auto Address = ParseAddress(AText);
    if (!Address)
      return std::nullopt;
    if (Address->is_v4())
      return ip::network_v4(Address->to_v4(), 32);
    return ip::network_v6(Address->to_v6(), 128);
  }
  boost::system::error_code Error;
  const ip::network_v4 V4 = ip::make_network_v4(AText, Error);
  if (!Error)
    return V4;
  const ip::network_v6 V6 = ip::make_network_v6(AText, Error);
  if (!Error)
    return V6;
  return std::nullopt;
}

using TDigest = std::array<unsigned char, 32>;

TDigest Sha256(const std::string& AText) {
  TDigest Digest{};
  unsigned int Size = 0;
  EVP_Digest(AText.data(), AText.size(), Digest.data(), &Size, EVP_sha256(), nullptr);
  return Digest;
}

// Digests first, so that neither the length nor the first differing byte of the token shows in
// how long the comparison takes.
bool SameSecret(const std::string& A, const std::string& B) {
  const TDigest DigestA = Sha256(A);
  const TDigest DigestB = Sha256(B);
  return CRYPTO_memcmp(DigestA.data(), DigestB.data(), DigestA.size()) == 0;
}

// The credentials of "Authorization: Bearer <token>"; empty when the header holds no bearer token.
std::string BearerToken(const std::string& AHeader) {
  const std::string Header = OV::Trim(AHeader);
  const size_t Space = Header.find(' ');
  if (Space == std::string::npos || !OV::SameText(Header.substr(0, Space), "Bearer"))
    return "";
  return OV::Trim(Header.substr(Space + 1));
}

bool IsDigitsOrEmpty(const std::string& AText) {
  return AText.find_first_not_of("0123456789") == std::string::npos;
}

// The name a Host value gives: without its port, brackets and final dot, in lower case.
std::string HostName(const std::string& AHost) {
  std::string Host = OV::Trim(AHost);
  if (!Host.empty() && Host[0] == '[') {
    const size_t Close = Host.find(']');
    return Close == std::string::npos ? Host : Host.substr(1, Close - 1);
  }
  // One colon separates the port; more make an IPv6 address without brackets.
  const size_t Colon = Host.find(':');
  if (Colon != std::string::npos && Colon == Host.rfind(':') &&
      IsDigitsOrEmpty(Host.substr(Colon + 1)))
    Host.erase(Colon);
  if (!Host.empty() && Host.back() == '.')
    Host.pop_back();
  return OV::LowerCase(Host);
}

bool EndsWith(const std::string& AText, const std::string& ASuffix) {
  return AText.size() >= ASuffix.size() &&
         AText.compare(AText.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
}

bool IsOpenRequest(NB::TWebRequest& ARequest) {
  return NB::TWebRequestHelper::GetMethodType(ARequest) == NB::TMethodType::mtGet &&
         ARequest.PathInfo() == TAccessPolicy::cOpenPath;
}

// Why a configured token cannot be used; empty when it can (or when none is set). A setting of
// blanks alone must not read as "no token": whoever wrote it meant the service to be guarded.
std::string TokenProblem(const std::string& AConfigured, const std::string& ATrimmed) {
  if (!AConfigured.empty() && ATrimmed.empty())
    return "is made of blanks or control characters only";
  if (OV::HasControlCharacter(ATrimmed) || ATrimmed.size() > TAccessPolicy::cMaxTokenLength)
    return "holds a control character or is longer than " +
           std::to_string(TAccessPolicy::cMaxTokenLength) + " characters";
  return "";
}

} // namespace

struct TAccessPolicy::TSettings {
  // Off when the setting lists no range at all: everyone is served.
  bool LimitsClients = false;
  std::vector<TAddressRange> Ranges;
  std::string Token;
  // A token no client could send: every guarded request is refused rather than served.
  bool TokenUnusable = false;
  std::vector<std::string> MachineNames;
  // In lower case, without a final dot.
  std::vector<std::string> AllowedHosts;
};

TAccessPolicy::TAccessPolicy() : FSettings(std::make_shared<const TSettings>()) {}

TAccessPolicy::~TAccessPolicy() = default;

void TAccessPolicy::Apply(const TTavroConfig& AConfig) {
  auto Settings = std::make_shared<TSettings>();
  for (const auto& Entry : AConfig.AllowedClients) {
    const std::string Text = OV::Trim(Entry);
    if (Text.empty())
      continue;
    Settings->LimitsClients = true;
    if (const auto Range = ParseRange(Text))
      Settings->Ranges.push_back(*Range);
    else if (FReported.insert(Text).second)
      TLogger::Log("Allowed client \"" + Text +
                       "\" is neither an address nor an address range such as 192.168.1.0/24; "
                       "it is ignored",
                   TLogLevel::Error);
  }
  Settings->MachineNames = MachineNames(QSysInfo::machineHostName().toStdString());
  for (const auto& Entry : AConfig.AllowedHosts)
    if (const std::string Host = HostName(Entry); !Host.empty())
      Settings->AllowedHosts.push_back(Host);
  Settings->Token = OV::Trim(AConfig.AccessToken);
  const std::string Problem = TokenProblem(AConfig.AccessToken, Settings->Token);
  Settings->TokenUnusable = !Problem.empty();
  if (Settings->TokenUnusable)
    TLogger::Log("The access token in the settings " + Problem +
                     "; every request but GET /ping is refused until it is changed",
                 TLogLevel::Error);
  FSettings.Store(std::move(Settings));
}

bool TAccessPolicy::IsAuthorized(NB::TWebRequest& ARequest) {
  return CheckAccess(ARequest).IsServed();
}

NB::TWebAccess TAccessPolicy::CheckAccess(NB::TWebRequest& ARequest) {
  const auto Settings = FSettings.Load();
  NB::TWebAccess Access = CheckClient(*Settings, ARequest.RemoteAddr());
  if (Access.IsServed() && !IsOpenRequest(ARequest))
    Access = CheckHost(*Settings, ARequest);
  if (Access.IsServed() && !IsOpenRequest(ARequest))
    Access = CheckToken(*Settings, ARequest);
  return Access;
}

NB::TWebAccess TAccessPolicy::CheckClient(const std::string& ARemoteAddr) {
  return CheckClient(*FSettings.Load(), ARemoteAddr);
}

NB::TWebAccess TAccessPolicy::CheckClient(const TSettings& ASettings, const std::string& AAddress) {
  if (!ASettings.LimitsClients)
    return NB::TWebAccess::Served();
  for (const char* Served : cAlwaysServed)
    if (AAddress == Served)
      return NB::TWebAccess::Served();
  if (const auto Address = ParseAddress(AAddress))
    for (const auto& Range : ASettings.Ranges)
      if (Contains(Range, *Address))
        return NB::TWebAccess::Served();
  return NB::TWebAccess::Refused(403, cOutsideText, "the address is not among the allowed clients");
}

// A page in the user's browser can have its own name lead to this machine (DNS rebinding); its
// requests then name that name as Host, never one of this machine's.
NB::TWebAccess TAccessPolicy::CheckHost(const TSettings& ASettings, NB::TWebRequest& ARequest) {
  const std::string Host = ARequest.Host();
  if (IsServedHost(Host, ASettings.MachineNames, ASettings.AllowedHosts))
    return NB::TWebAccess::Served();
  return NB::TWebAccess::Refused(403, cHostText,
                                 "the host name \"" + OV::TLogText::Cut(Host) +
                                     "\" is not one of this machine's names; list it in "
                                     "allowedHosts in the settings to serve it");
}

bool TAccessPolicy::IsServedHost(const std::string& AHost,
                                 const std::vector<std::string>& AMachineNames,
                                 const std::vector<std::string>& AAllowedHosts) {
  const std::string Name = HostName(AHost);
  // No name at all (HTTP/1.0) or an address: no name that could have been made to lead here.
  if (Name.empty() || Name == "localhost" || ParseAddress(Name))
    return true;
  for (const auto* Names : {&AMachineNames, &AAllowedHosts})
    for (const auto& Served : *Names)
      if (Served == Name || Served == cAnyHost)
        return true;
  return false;
}

std::vector<std::string> TAccessPolicy::MachineNames(const std::string& AHostName) {
  std::string Name = HostName(AHostName);
  if (EndsWith(Name, ".local"))
    Name.erase(Name.size() - 6);
  std::vector<std::string> Names;
  if (Name.empty())
    return Names;
  const std::string FirstLabel = Name.substr(0, Name.find('.'));
  for (const std::string& Each : {Name, Name + ".local", FirstLabel, FirstLabel + ".local"})
    if (std::find(Names.begin(), Names.end(), Each) == Names.end())
      Names.push_back(Each);
  return Names;
}

NB::TWebAccess TAccessPolicy::CheckToken(const TSettings& ASettings, NB::TWebRequest& ARequest) {
  if (ASettings.TokenUnusable)
    return NB::TWebAccess::Refused(401, cUnauthorizedText,
                                   "the configured access token is unusable", cChallenge);
  if (ASettings.Token.empty())
    return NB::TWebAccess::Served();
  const std::string Token = BearerToken(ARequest.GetFieldByName("Authorization"));
  if (Token.empty())
    return NB::TWebAccess::Refused(401, cUnauthorizedText, "no access token", cChallenge);
  if (!SameSecret(Token, ASettings.Token))
    return NB::TWebAccess::Refused(401, cUnauthorizedText, "wrong access token", cChallenge);
  return NB::TWebAccess::Served();
}

bool TAccessPolicy::IsAddressRange(const std::string& AText) {
  return ParseRange(OV::Trim(AText)).has_value();
}

bool TAccessPolicy::IsAddress(const std::string& AText) {
  return ParseAddress(OV::Trim(AText)).has_value();
}

std::vector<std::string> TAccessPolicy::SplitRanges(const std::string& AText) {
  std::vector<std::string> Ranges;
  size_t Start = 0;
  while (Start <= AText.size()) {
    const size_t End = AText.find_first_of(",\r\n", Start);
    const std::string Part =
        OV::Trim(AText.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (!Part.empty())
      Ranges.push_back(Part);
    if (End == std::string::npos)
      break;
    Start = End + 1;
  }
  return Ranges;
}

std::string TAccessPolicy::NewToken() {
  static constexpr char cAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned cAlphabetSize = sizeof cAlphabet - 1;
  // Bytes from the top of the range would favour the first letters; they are drawn again.
  constexpr unsigned cUsable = 256 - 256 % cAlphabetSize;
  std::string Token;
  while (Token.size() < cTokenLength) {
    unsigned char Bytes[64];
    if (RAND_bytes(Bytes, sizeof Bytes) != 1)
      throw std::runtime_error("The system's random source gave no random bytes");
    for (const unsigned char Byte : Bytes)
      if (Byte < cUsable && Token.size() < cTokenLength)
        Token += cAlphabet[Byte % cAlphabetSize];
  }
  return Token;
}

} // namespace Tavro
