#pragma once

#include "OV.Json.h"

#include <string>
#include <vector>

namespace Tavro {

struct TDevicesReport;

enum class TCheckStatus { Ok, Warning, Fail };

// One finding of the health check: what was looked at, what was found and, unless it is fine,
// how to put it right in one sentence. Id and Name never change with what was found.
struct TDoctorCheck {
  std::string Id;
  std::string Name;
  TCheckStatus Status = TCheckStatus::Ok;
  std::string Detail;
  std::string Fix;
};

// The set-up faults of a build host that otherwise show only as failed IDE requests: the
// developer folder, Xcode, the Apple tools, identities, profiles, the device daemon, the
// settings and the port. Every check runs the toolchain's own code; nothing is changed.
class TDoctor {
public:
  static constexpr int cExpiringDays = 30;
  // The version of the --json document's layout.
  static constexpr int cJSONFormat = 1;

  static std::vector<TDoctorCheck> Run();

  // Which tool root is in use: none (Apple's tools), the stand-ins, another folder, or one that
  // does not exist.
  static std::vector<TDoctorCheck> CheckToolRoot();
  static std::vector<TDoctorCheck> CheckDeveloperFolder();
  static std::vector<TDoctorCheck> CheckXcodeBuild();
  static std::vector<TDoctorCheck> CheckTools();
  static std::vector<TDoctorCheck> CheckIdentities();
  static std::vector<TDoctorCheck> CheckProfiles();
  static std::vector<TDoctorCheck> CheckDeviceDaemon();
  // What devicectl says of the attached devices: whether its list can be read, then one check
  // per kind of problem that keeps a deploy from working.
  static std::vector<TDoctorCheck> CheckDevices();
  static std::vector<TDoctorCheck> CheckDevices(const TDevicesReport& AReport);
  // options.json, the port and who holds it, and the addresses an IDE can use.
  static std::vector<TDoctorCheck> CheckService();
  // The credentials of the notary service: the API key's file, mode and ID, the password's
  // store, and whether the service takes them. No secret in any text.
  static std::vector<TDoctorCheck> CheckCredentials();

  static bool HasFailure(const std::vector<TDoctorCheck>& AChecks);
  static const char* StatusName(TCheckStatus AStatus);
  // "2 failures, 8 warnings".
  static std::string Summary(const std::vector<TDoctorCheck>& AChecks);
  // One line per check ("ok", "warning" or "fail", the name and what was found) and, under each
  // one that is not ok, its fix; then the summary.
  static std::string ToText(const std::vector<TDoctorCheck>& AChecks);
  static OV::TJSON ToJSONValue(const std::vector<TDoctorCheck>& AChecks);
};

} // namespace Tavro
