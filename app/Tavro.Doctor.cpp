#include "Tavro.Doctor.h"

#include "Tavro.ALTool.h"
#include "Tavro.Credentials.h"
#include "Tavro.SecretStore.h"

#include "NB.StandaloneServer.h"
#include "OV.DateUtils.h"
#include "OV.FileDescriptor.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.Macapi.MobileDevice.h"
#include "OV.RunProcess.h"
#include "Tavro.Config.h"
#include "Tavro.Devices.h"
#include "Tavro.Identities.h"
#include "Tavro.Profiles.h"
#include "Tavro.Xcode.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

constexpr const char* cSelectXcodeFix = TXcode::cSelectXcodeFix;
constexpr const char* cSelectXcodeCommand =
    "sudo xcode-select -s /Applications/Xcode.app/Contents/Developer";
constexpr const char* cUnavailable = "not available on this platform";
constexpr const char* cCommandLineToolsInstance = "command line tools instance";

// What a check is, by its stable id and its name.
struct TCheckName {
  std::string Id;
  std::string Name;
};

TDoctorCheck Ok(const TCheckName& ACheck, std::string ADetail) {
  return {ACheck.Id, ACheck.Name, TCheckStatus::Ok, std::move(ADetail), ""};
}
TDoctorCheck Warning(const TCheckName& ACheck, std::string ADetail, std::string AFix) {
  return {ACheck.Id, ACheck.Name, TCheckStatus::Warning, std::move(ADetail), std::move(AFix)};
}
TDoctorCheck Fail(const TCheckName& ACheck, std::string ADetail, std::string AFix) {
  return {ACheck.Id, ACheck.Name, TCheckStatus::Fail, std::move(ADetail), std::move(AFix)};
}

// The stand-ins have no Xcode unless DEVELOPER_DIR names one; that is how Linux is, not a fault.
bool UsesStandins() {
  return OV::IsStandinRoot(OV::ToolRoot());
}

constexpr const char* cStandinXcodeFix =
    "Set DEVELOPER_DIR to an Xcode developer folder for the SDK endpoints; building, signing "
    "and notarizing need a Mac with Xcode.";

std::string FirstLine(const std::string& AText) {
  const size_t Start = AText.find_first_not_of("\r\n \t");
  if (Start == std::string::npos)
    return "";
  return AText.substr(Start, AText.find_first_of("\r\n", Start) - Start);
}

// The output's lines joined with ", " (xcodebuild prints version and build on two lines).
std::string OneLine(const std::string& AText) {
  std::string Line;
  size_t Start = 0;
  while (Start < AText.size()) {
    size_t End = AText.find('\n', Start);
    if (End == std::string::npos)
      End = AText.size();
    std::string Part = AText.substr(Start, End - Start);
    while (!Part.empty() && (Part.back() == '\r' || Part.back() == ' '))
      Part.pop_back();
    if (!Part.empty())
      Line += (Line.empty() ? "" : ", ") + Part;
    Start = End + 1;
  }
  return Line;
}

std::string Count(size_t ACount, const std::string& AOne, const std::string& AMany) {
  return std::to_string(ACount) + " " + (ACount == 1 ? AOne : AMany);
}

template <class T, class F> std::string Names(const std::vector<T>& AItems, F AName) {
  std::string Text;
  for (const T& Item : AItems)
    Text += (Text.empty() ? "" : ", ") + AName(Item);
  return Text;
}

// A harmless call per tool: enough to prove that the program starts. Their exit status is not
// judged (most print their usage and exit non-zero without a job).
struct TToolProbe {
  const char* Path;
  const char* Params;
};
constexpr TToolProbe cToolProbes[] = {
    {"/usr/bin/security", "cms -D -i /dev/null"},
    {"/usr/bin/codesign", ""},
    {"/usr/bin/productsign", ""},
    {"/usr/bin/pkgbuild", ""},
    {"/usr/bin/ditto", ""},
    {"/usr/bin/xcode-select", "-print-path"},
    {"/usr/bin/xcodebuild", "-version"},
    {"/usr/bin/xcrun", "--version"},
    {"/bin/ps", "-e -o command"},
};

// What runs for an Apple tool under the stand-ins' root: the system's own program (a link to the
// same path, such as /bin/ps) or a stand-in, named by the file that really runs.
std::string StandinDescription(const std::string& AToolPath, const std::string& AFile) {
  std::error_code Ec;
  const fs::path Real = fs::weakly_canonical(AFile, Ec);
  if (!Ec && Real == fs::weakly_canonical(AToolPath, Ec))
    return "the system's own " + Real.string();
  return "stand-in " + (Ec ? AFile : Real.string());
}

std::string MissingToolFix(bool AStandins, const std::string& AFile) {
  if (AStandins)
    return "Reinstall Tavro, or build the stand-ins: cmake --build build --target tavro_standin";
  if (!OV::ToolRoot().empty())
    return "Put the tool at " + AFile + ", or point " + std::string(OV::cToolRootVariable) +
           " at another folder.";
  return "Install Xcode and select it with xcode-select.";
}

enum class TPortState { Free, InUse, Unusable };

TPortState ProbePort(const std::string& ABindAddress, int APort) {
  const bool IsV6 = ABindAddress.find(':') != std::string::npos;
  const int Socket = socket(IsV6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (Socket < 0)
    return TPortState::Unusable;
  OV::TDescriptorHelper::SetCloseOnExec(Socket);
  const int On = 1;
  // As the listener does: a port in TIME_WAIT counts as free.
  setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  int Result;
  if (IsV6) {
    sockaddr_in6 Address{};
    Address.sin6_family = AF_INET6;
    Address.sin6_port = htons(static_cast<uint16_t>(APort));
    if (inet_pton(AF_INET6, ABindAddress.c_str(), &Address.sin6_addr) != 1) {
      close(Socket);
      return TPortState::Unusable;
    }
    Result = bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  } else {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(APort));
    if (inet_pton(AF_INET, ABindAddress.c_str(), &Address.sin_addr) != 1) {
      close(Socket);
      return TPortState::Unusable;
    }
    Result = bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  }
  const int Error = errno;
  close(Socket);
  if (Result == 0)
    return TPortState::Free;
  return Error == EADDRINUSE ? TPortState::InUse : TPortState::Unusable;
}

// The body of a 200 answer to GET APath on the loopback port APort; false when there is none
// within the time allowed to each step (connecting, sending, reading the answer).
bool GetFromLoopback(int APort, const std::string& APath, std::string& ABody) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  constexpr auto cStepTimeout = std::chrono::seconds(2);
  // More than any answer of this service to /ping.
  constexpr uint64_t cBodyLimit = 64 * 1024;
  boost::asio::io_context Context;
  beast::tcp_stream Stream(Context);
  const boost::asio::ip::tcp::endpoint Endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(APort));
  http::request<http::empty_body> Request(http::verb::get, APath, 11);
  Request.set(http::field::host, "127.0.0.1:" + std::to_string(APort));
  Request.keep_alive(false);
  beast::flat_buffer Buffer;
  http::response_parser<http::string_body> Parser;
  // Beast 1.74 does not hold a response to its body limit, so the length is checked here: this
  // service's answers always carry one.
  auto WithinLimit = [&] {
    const auto Length = Parser.content_length();
    return Length && *Length <= cBodyLimit;
  };
  bool Read = false;
  // The stream's deadlines hold for asynchronous steps only, so the steps are chained and run.
  Stream.expires_after(cStepTimeout);
  Stream.async_connect(Endpoint, [&](beast::error_code AError) {
    if (AError)
      return;
    Stream.expires_after(cStepTimeout);
    http::async_write(Stream, Request, [&](beast::error_code AError, size_t) {
      if (AError)
        return;
      Stream.expires_after(cStepTimeout);
      http::async_read_header(Stream, Buffer, Parser, [&](beast::error_code AError, size_t) {
        if (AError || !WithinLimit())
          return;
        Stream.expires_after(cStepTimeout);
        http::async_read(Stream, Buffer, Parser,
                         [&](beast::error_code AError, size_t) { Read = !AError; });
      });
    });
  });
  Context.run();
  if (!Read || Parser.get().result() != http::status::ok)
    return false;
  ABody = Parser.get().body();
  return true;
}

// Whether the program on APort answers /ping as this service does; AVersion gets its answer.
bool AnswersPing(int APort, std::string& AVersion) {
  std::string Text;
  if (!GetFromLoopback(APort, "/ping", Text))
    return false;
  const OV::TJSON Body = OV::TJSON::parse(Text, nullptr, false);
  if (Body.is_discarded() || !Body.is_object() || !Body.contains("Results") ||
      !Body["Results"].is_string())
    return false;
  AVersion = Body["Results"].get<std::string>();
  return AVersion.rfind("Tavro", 0) == 0;
}

} // namespace

std::vector<TDoctorCheck> TDoctor::Run() {
  std::vector<TDoctorCheck> Checks;
  for (auto Part :
       {CheckToolRoot, CheckDeveloperFolder, CheckXcodeBuild, CheckTools, CheckIdentities,
        CheckProfiles, CheckDeviceDaemon, CheckDevices, CheckService, CheckCredentials}) {
    auto Found = Part();
    Checks.insert(Checks.end(), Found.begin(), Found.end());
  }
  return Checks;
}

std::vector<TDoctorCheck> TDoctor::CheckToolRoot() {
  const TCheckName Name{"tool-root", "Tool root"};
  const std::string Root = OV::ToolRoot();
  if (Root.empty())
    return {Ok(Name, "none; Apple's tools run from their own paths")};
  std::error_code Ec;
  if (!fs::is_directory(Root, Ec))
    return {Fail(Name,
                 std::string(OV::cToolRootVariable) + " names " + Root + ", which does not exist",
                 "Point " + std::string(OV::cToolRootVariable) +
                     " at a folder that holds the tools under their macOS paths (such as " +
                     "<folder>/usr/bin/xcrun), or unset it.")};
  if (OV::IsStandinRoot(Root))
    return {Ok(Name, Root + ", Tavro's stand-ins for Apple's tools")};
  return {Ok(Name, Root)};
}

std::vector<TDoctorCheck> TDoctor::CheckDeveloperFolder() {
  const TCheckName Name{"developer-folder", "Developer folder"};
  std::string Path;
  const bool Usable = TXcode::GetXcodePath(Path);
  if (TXcode::IsCommandLineTools(Path))
    return {Fail(Name, Path + " is the Command Line Tools, not a full Xcode", cSelectXcodeFix)};
  if (Path.empty() && UsesStandins())
    return {Warning(Name, "none; the stand-ins find no Xcode (DEVELOPER_DIR is not set)",
                    cStandinXcodeFix)};
  if (Path.empty())
    return {Fail(Name, "xcode-select names no developer folder",
                 std::string("Install Xcode and select it: ") +
                     "sudo xcode-select -s /Applications/Xcode.app/Contents/Developer")};
  if (!Usable)
    return {Fail(Name, Path + " does not exist", cSelectXcodeFix)};
  std::error_code Ec;
  if (!fs::is_directory(fs::path(Path) / "Platforms", Ec))
    return {
        Fail(Name, Path + " has no Platforms folder, so it is not a full Xcode", cSelectXcodeFix)};
  return {Ok(Name, Path)};
}

std::vector<TDoctorCheck> TDoctor::CheckXcodeBuild() {
  const TCheckName Name{"xcodebuild", "xcodebuild -version"};
  std::string Output;
  const int ExitCode =
      OV::TRunProcessSync::Run("/usr/bin/xcodebuild", "-version", Output,
                               OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Short)});
  if (ExitCode == 0)
    return {Ok(Name, OneLine(Output))};
  if (ExitCode < 0)
    return {Fail(Name, "xcodebuild cannot be started",
                 "Reinstall Xcode and select it: " + std::string(cSelectXcodeCommand))};
  const std::string Reason =
      FirstLine(Output).empty() ? "exit code " + std::to_string(ExitCode) : FirstLine(Output);
  const auto Says = [&Output](const char* AText) {
    return Output.find(AText) != std::string::npos;
  };
  if (Says(cUnavailable))
    return {Warning(Name, Reason, "Build, sign and export on a Mac with Xcode.")};
  if (Says(cCommandLineToolsInstance))
    return {Fail(Name, Reason, cSelectXcodeFix)};
  if (UsesStandins())
    return {Warning(Name, Reason, cStandinXcodeFix)};
  if (Says("license"))
    return {Fail(Name, Reason, "Accept the Xcode licence: sudo xcodebuild -license accept")};
  if (Says("additional components") || Says("runFirstLaunch"))
    return {Fail(Name, Reason,
                 "Install Xcode's additional components: sudo xcodebuild -runFirstLaunch")};
  if (Says("developer") || Says("Xcode"))
    return {Fail(Name, Reason, "Install Xcode and select it: " + std::string(cSelectXcodeCommand))};
  return {Fail(Name, Reason,
               "Run /usr/bin/xcodebuild -version in a terminal for the whole message; reinstall "
               "Xcode if it does not start.")};
}

std::vector<TDoctorCheck> TDoctor::CheckTools() {
  std::vector<TDoctorCheck> Checks;
  const bool Standins = UsesStandins();
  for (const auto& Probe : cToolProbes) {
    const TCheckName Name{"tool-" + fs::path(Probe.Path).filename().string(), Probe.Path};
    const std::string File = OV::ResolveToolPath(Probe.Path);
    std::error_code Ec;
    if (!fs::exists(File, Ec)) {
      Checks.push_back(Fail(Name, "missing (" + File + ")", MissingToolFix(Standins, File)));
      continue;
    }
    if (access(File.c_str(), X_OK) != 0) {
      Checks.push_back(Fail(Name, "not executable (" + File + ")",
                            "Make " + File + " executable or reinstall Xcode."));
      continue;
    }
    std::string Output;
    OV::TRunOptions Options;
    Options.ErrorWithOutput = true;
    Options.Deadline = OV::ToolDeadline(OV::TToolTime::Short);
    const int ExitCode = OV::TRunProcessSync::Run(Probe.Path, Probe.Params, Output, Options);
    const std::string What = Standins ? StandinDescription(Probe.Path, File) : "";
    if (ExitCode < 0)
      Checks.push_back(Fail(Name, What + (What.empty() ? "" : ": ") + "cannot be started",
                            Standins ? "Build or reinstall Tavro: its stand-in does not start."
                                     : "Reinstall Xcode."));
    else if (Output.find(cUnavailable) != std::string::npos)
      Checks.push_back(Warning(Name, What + (What.empty() ? "" : ": ") + FirstLine(Output),
                               "Run the jobs that need " +
                                   fs::path(Probe.Path).filename().string() +
                                   " on a Mac with Xcode."));
    else
      Checks.push_back(Ok(Name, What.empty() ? "present and runnable" : What + ", runnable"));
  }
  return Checks;
}

std::vector<TDoctorCheck> TDoctor::CheckIdentities() {
  const std::string Folder = TIdentitiesFetcher::GetIdentitiesPath();
  const TIdentities Identities = TIdentitiesFetcher::GetIdentities();
  const TIdentities WithoutKey = TIdentitiesFetcher::GetCertificatesWithoutKey();
  const OV::TDateTime Now = OV::NowUTC();
  TIdentities Expired, Expiring;
  for (const TIdentity& Identity : Identities) {
    if (Identity.Expiry == 0)
      continue;
    if (Identity.Expiry < Now)
      Expired.push_back(Identity);
    else if (Identity.Expiry < Now + cExpiringDays)
      Expiring.push_back(Identity);
  }
  const auto Description = [](const TIdentity& A) { return A.LongDescription(); };
  std::vector<TDoctorCheck> Checks;
  if (Identities.empty())
    Checks.push_back(Warning({"identities", "Signing identities"}, "none in " + Folder,
                             "Put PKCS#12 files without a password, or PEM files with certificate "
                             "and key, into " +
                                 Folder + "."));
  else
    Checks.push_back(Ok({"identities", "Signing identities"},
                        Count(Identities.size(), "identity", "identities") + " in " + Folder));
  const std::string Renew =
      "Renew the certificate in the developer account and replace its file in " + Folder + ".";
  Checks.push_back(Expired.empty() ? Ok({"identities-expired", "Expired identities"}, "none")
                                   : Warning({"identities-expired", "Expired identities"},
                                             Names(Expired, Description), Renew));
  Checks.push_back(Expiring.empty()
                       ? Ok({"identities-expiring", "Identities expiring within 30 days"}, "none")
                       : Warning({"identities-expiring", "Identities expiring within 30 days"},
                                 Names(Expiring, Description), Renew));
  Checks.push_back(WithoutKey.empty()
                       ? Ok({"certificates-without-key", "Certificates without key"}, "none")
                       : Warning({"certificates-without-key", "Certificates without key"},
                                 Names(WithoutKey, Description),
                                 "Export the certificate together with its private key and "
                                 "replace the file in " +
                                     Folder + "."));
  return Checks;
}

std::vector<TDoctorCheck> TDoctor::CheckProfiles() {
  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  const OV::TDateTime Now = OV::Now();
  TProfiles Expired, Expiring, Unreadable;
  for (const TProfile& Profile : Profiles) {
    if (!Profile.WasRead())
      Unreadable.push_back(Profile);
    else if (Profile.ExpirationDate != 0 && Profile.ExpirationDate < Now)
      Expired.push_back(Profile);
    else if (Profile.ExpirationDate != 0 && Profile.ExpirationDate < Now + cExpiringDays)
      Expiring.push_back(Profile);
  }
  const auto ProfileName = [](const TProfile& A) {
    return A.ProfileName + " (" + OV::DateToISO8601(A.ExpirationDate).substr(0, 10) + ")";
  };
  const auto FileName = [](const TProfile& A) { return A.FileName; };
  const std::string Folders =
      Names(TProfilesFetcher::GetProfilesPaths(), [](const std::string& A) { return A; });
  std::vector<TDoctorCheck> Checks;
  Checks.push_back(Profiles.empty()
                       ? Warning({"profiles", "Provisioning profiles"}, "none in " + Folders,
                                 "Download the profiles in Xcode (Settings, Accounts, Download "
                                 "Manual Profiles) or copy them into " +
                                     TProfilesFetcher::GetProfilesPath() + ".")
                       : Ok({"profiles", "Provisioning profiles"},
                            Count(Profiles.size(), "profile", "profiles")));
  Checks.push_back(Expired.empty()
                       ? Ok({"profiles-expired", "Expired profiles"}, "none")
                       : Warning({"profiles-expired", "Expired profiles"},
                                 Names(Expired, ProfileName),
                                 "Delete the expired profiles and download fresh ones."));
  Checks.push_back(Expiring.empty()
                       ? Ok({"profiles-expiring", "Profiles expiring within 30 days"}, "none")
                       : Warning({"profiles-expiring", "Profiles expiring within 30 days"},
                                 Names(Expiring, ProfileName),
                                 "Regenerate these profiles in the developer account before they "
                                 "expire."));
  Checks.push_back(Unreadable.empty()
                       ? Ok({"profiles-unreadable", "Unreadable profiles"}, "none")
                       : Warning({"profiles-unreadable", "Unreadable profiles"},
                                 Names(Unreadable, FileName),
                                 "Delete these files; they are not signed provisioning "
                                 "profiles."));
  return Checks;
}

std::vector<TDoctorCheck> TDoctor::CheckDeviceDaemon() {
  const TCheckName Name{"device-daemon", "Device daemon"};
  std::vector<std::string> Devices;
  if (!OV::ProbeDeviceDaemon(Devices))
    return {Warning(Name, "not reachable; attached devices cannot be used",
                    "Start the device daemon (usbmuxd; on a Mac: sudo launchctl kickstart -k "
                    "system/com.apple.usbmuxd).")};
  return {Ok(Name, "reachable, " + Count(Devices.size(), "device", "devices") +
                       (Devices.empty() ? "" : ": " + Names(Devices, [](const std::string& A) {
                                                 return A;
                                               })))};
}

std::vector<TDoctorCheck> TDoctor::CheckDevices() {
  return CheckDevices(TDevices::Read(false));
}

std::vector<TDoctorCheck> TDoctor::CheckDevices(const TDevicesReport& AReport) {
  const TCheckName Listing{"devicectl", "devicectl's device list"};
  // One check per kind of problem, in a fixed order, naming the devices that have it.
  const TCheckName Kinds[] = {{"device-ios16", "Devices of iOS 16 and older"},
                              {"device-unknown", "Devices devicectl does not know"},
                              {"device-pairing", "Devices not paired"},
                              {"device-developer-mode", "Devices without Developer Mode"},
                              {"device-ddi", "Devices without developer disk image services"}};
  const char* ProblemIds[] = {"ios16", "unknown-to-devicectl", "not-paired", "developer-mode",
                              "ddi-services"};
  std::vector<TDoctorCheck> Checks;
  if (!AReport.CoreDeviceListed) {
    // The stand-ins have no devicectl; that is how Linux is, not a fault.
    Checks.push_back(UsesStandins()
                         ? Ok(Listing, "not available with the stand-ins")
                         : Warning(Listing, "cannot be read: " + AReport.CoreDeviceError,
                                   "Install Xcode 15 or later and select it; xcrun devicectl "
                                   "list devices must run in a terminal."));
    for (const TCheckName& Kind : Kinds)
      Checks.push_back(Ok(Kind, "not checked without devicectl's device list"));
    return Checks;
  }
  Checks.push_back(Ok(Listing, Count(AReport.Devices.size(), "device", "devices")));
  for (size_t I = 0; I < std::size(Kinds); ++I) {
    std::vector<std::string> Devices;
    std::string Fix;
    for (const TDeviceReport& Device : AReport.Devices)
      for (const OV::TDeviceProblem& Problem : Device.Readiness.Problems())
        if (Problem.Id == ProblemIds[I]) {
          Devices.push_back(Device.Readiness.DeviceID);
          Fix = Problem.Fix;
        }
    Checks.push_back(
        Devices.empty()
            ? Ok(Kinds[I], "none")
            : Warning(Kinds[I], Names(Devices, [](const std::string& A) { return A; }), Fix + "."));
  }
  return Checks;
}

std::vector<TDoctorCheck> TDoctor::CheckService() {
  std::vector<TDoctorCheck> Checks;
  const TCheckName Settings{"settings", "Settings"};
  // Looked at before the settings are loaded: loading writes a missing file with the defaults.
  const std::string File = TTavroConfig().GetConfigFileName();
  std::string Text;
  const OV::TBoundedRead Read = OV::TFileHelper::ReadSmallFile(File, Text);
  if (Read.IsMissing()) {
    Checks.push_back(Ok(Settings, File + " not present; the defaults are used"));
  } else {
    if (Read.IsUnreadable())
      Checks.push_back(Fail(Settings,
                            File + " cannot be read: " + Read.Reason +
                                "; the service does not start while it cannot",
                            TConfigFile::UnreadableFix(File, Read)));
    else if (const OV::TJSON Parsed = OV::TJSON::parse(Text, nullptr, false);
             Parsed.is_discarded() || !Parsed.is_object())
      Checks.push_back(Fail(Settings, File + " is not a JSON object",
                            "Correct the file or delete it to start from the defaults."));
    else
      Checks.push_back(Ok(Settings, File));
  }

  const std::string DebugFile = TDebugConfig::GetFileName();
  std::string DebugText;
  if (const OV::TBoundedRead DebugRead = OV::TFileHelper::ReadSmallFile(DebugFile, DebugText);
      DebugRead.IsUnreadable())
    Checks.push_back(Fail({"debug-settings", "Debug settings"},
                          DebugFile + " cannot be read: " + DebugRead.Reason +
                              "; the service does not start while it cannot",
                          TConfigFile::UnreadableFix(DebugFile, DebugRead)));
  // The port of settings that cannot be read is not known.
  if (Read.IsUnreadable())
    return Checks;

  const auto Config = TTavroConfig::GetCurrent();
  const int Port = Config->Port;
  const std::string Bind = Config->BindAddress.empty() ? "0.0.0.0" : Config->BindAddress;
  const TCheckName PortCheck{"port", "Port"};
  const std::string PortText = std::to_string(Port);
  const std::string OtherPortFix = "Set another \"port\" in " + File + " or stop that program.";
  if (Port <= 0 || Port > 65535) {
    Checks.push_back(Fail(PortCheck, PortText + " is outside the range 1 to 65535",
                          "Set a \"port\" between 1 and 65535 in " + File + "."));
  } else {
    switch (ProbePort(Bind, Port)) {
    case TPortState::Free:
      Checks.push_back(Ok(PortCheck, PortText + " is free on " + Bind));
      break;
    case TPortState::InUse: {
      std::string Version;
      if (AnswersPing(Port, Version))
        Checks.push_back(Ok(PortCheck, PortText + " is held by a running " + Version));
      else
        Checks.push_back(Fail(PortCheck, PortText + " is held by another program", OtherPortFix));
      break;
    }
    case TPortState::Unusable:
      Checks.push_back(Fail(PortCheck, PortText + " cannot be bound on " + Bind,
                            "Set \"bindAddress\" in " + File +
                                " to an address of this machine, \"0.0.0.0\" or \"::\"."));
      break;
    }
  }

  const auto Addresses = NB::TNimboStandaloneServer::GetLocalIPAddresses(std::to_string(Port));
  if (Addresses.empty())
    Checks.push_back(Warning({"local-addresses", "Local addresses"}, "none",
                             "Connect this machine to the network the IDE is on."));
  else
    Checks.push_back(Ok({"local-addresses", "Local addresses"},
                        Names(Addresses, [](const std::string& A) { return A; })));
  return Checks;
}

namespace {

const TCheckName cCredentialsCheck{"credentials", "Credentials"};
const TCheckName cNotaryCheck{"notary-credentials", "Notary service"};
constexpr const char* cStoreFix = "run \"tavro credentials store\" (or give an API key)";

// What the Apple ID kind needs: an Apple ID and its password, in the secret store.
TDoctorCheck AppleIDCheck(const TTavroConfig& AConfig) {
  // A host that only serves the IDE's builds needs none.
  if (AConfig.AppleIDDefault.empty())
    return Ok(cCredentialsCheck, "none set: notarizing and uploading need an Apple ID, a "
                                 "keychain profile or an API key given each time");
  if (!AConfig.AppSpecificPasswordDefault.empty())
    return Warning(cCredentialsCheck,
                   "the app-specific password of " + AConfig.AppleIDDefault +
                       " is kept in options.json: no secret store could be reached",
                   TSecretStore::Fix());
  std::string Password, Problem;
  switch (TSecretStore::Lookup(AConfig.AppleIDDefault, Password, Problem)) {
  case TSecretStore::TLookup::Found:
    return Ok(cCredentialsCheck, "Apple ID " + AConfig.AppleIDDefault +
                                     ", its app-specific password in " + TSecretStore::Name());
  case TSecretStore::TLookup::NotFound:
    return Warning(cCredentialsCheck,
                   "no app-specific password is stored for " + AConfig.AppleIDDefault, cStoreFix);
  case TSecretStore::TLookup::Unreachable:
    break;
  }
  return Warning(cCredentialsCheck,
                 TSecretStore::Name() + " cannot be reached (" + OneLine(Problem) + ")",
                 TSecretStore::Fix());
}

// The fix of a key problem: the command that tightens the mode, else where keys come from.
std::string ApiKeyFix(const std::string& AProblem, const TApiKey& AKey) {
  if (AProblem.find("chmod 600") != std::string::npos)
    return "chmod 600 \"" + AKey.Path + "\"";
  return "set apiKeyID, apiIssuerID and apiKeyPath to a key of App Store Connect (Users and "
         "Access, Integrations), or run \"tavro credentials store --api-key-id … --api-issuer … "
         "--api-key …\"";
}

} // namespace

std::vector<TDoctorCheck> TDoctor::CheckCredentials() {
  std::vector<TDoctorCheck> Checks;
  const auto Config = TTavroConfig::GetCurrent();
  const TCredentials::TKind Kind = TCredentials::KindOf(*Config);
  bool Usable = true;
  if (Kind == TCredentials::TKind::ApiKey) {
    const TApiKey Key = TCredentials::ApiKeyOf(*Config);
    std::string Problem;
    Usable = TApiKeyFile::Check(Key, Problem);
    Checks.push_back(Usable ? Ok(cCredentialsCheck, "API key " + Key.KeyID + " (" + Key.Path + ")")
                            : Fail(cCredentialsCheck, Problem, ApiKeyFix(Problem, Key)));
  } else if (Kind == TCredentials::TKind::KeychainProfile) {
    Checks.push_back(
        Ok(cCredentialsCheck, "notarytool keychain profile " + Config->NotaryKeychainProfile));
  } else {
    Checks.push_back(AppleIDCheck(*Config));
    Usable = Checks.back().Status == TCheckStatus::Ok && !Config->AppleIDDefault.empty();
  }
  // The stand-ins have no notary service to ask.
  if (!Usable || UsesStandins())
    return Checks;
  std::string Output;
  const int Result = TALTool::CheckCredentials(TCredentials::ConfiguredJob(*Config), Output);
  const std::string Verdict = TCredentials::Verdict(Result, Output);
  if (Result == 0)
    Checks.push_back(Ok(cNotaryCheck, "the credentials are valid"));
  else if (Verdict == "refused (401)")
    Checks.push_back(Fail(cNotaryCheck, "the notary service refused the credentials (401)",
                          Kind == TCredentials::TKind::ApiKey
                              ? "check the key's ID and issuer, or make a new key in App Store "
                                "Connect"
                              : "make a new app-specific password at account.apple.com and run "
                                "\"tavro credentials store\""));
  else
    Checks.push_back(Warning(cNotaryCheck, "notarytool history failed: " + OneLine(Verdict),
                             "check the network and the notarytool of the developer folder"));
  return Checks;
}

bool TDoctor::HasFailure(const std::vector<TDoctorCheck>& AChecks) {
  for (const auto& Check : AChecks)
    if (Check.Status == TCheckStatus::Fail)
      return true;
  return false;
}

const char* TDoctor::StatusName(TCheckStatus AStatus) {
  switch (AStatus) {
  case TCheckStatus::Ok:
    return "ok";
  case TCheckStatus::Warning:
    return "warning";
  case TCheckStatus::Fail:
    break;
  }
  return "fail";
}

std::string TDoctor::Summary(const std::vector<TDoctorCheck>& AChecks) {
  size_t Warnings = 0, Failures = 0;
  for (const auto& Check : AChecks) {
    Warnings += Check.Status == TCheckStatus::Warning;
    Failures += Check.Status == TCheckStatus::Fail;
  }
  return Count(Failures, "failure", "failures") + ", " + Count(Warnings, "warning", "warnings");
}

std::string TDoctor::ToText(const std::vector<TDoctorCheck>& AChecks) {
  std::string Text;
  for (const auto& Check : AChecks) {
    std::string Status = StatusName(Check.Status);
    Status.resize(8, ' ');
    Text += Status + Check.Name + ": " + Check.Detail + "\n";
    if (Check.Status != TCheckStatus::Ok)
      Text += "        fix: " + Check.Fix + "\n";
  }
  return Text + Summary(AChecks) + "\n";
}

OV::TJSON TDoctor::ToJSONValue(const std::vector<TDoctorCheck>& AChecks) {
  OV::TJSON Checks = OV::TJSON::array();
  int Warnings = 0, Failures = 0;
  for (const auto& Check : AChecks) {
    Checks.push_back({{"id", Check.Id},
                      {"name", Check.Name},
                      {"status", StatusName(Check.Status)},
                      {"detail", Check.Detail},
                      {"fix", Check.Fix}});
    Warnings += Check.Status == TCheckStatus::Warning;
    Failures += Check.Status == TCheckStatus::Fail;
  }
  return {{"format", cJSONFormat},
          {"version", TTavroConfig::GetAppVersion()},
          {"checks", Checks},
          {"warnings", Warnings},
          {"failures", Failures}};
}

} // namespace Tavro
