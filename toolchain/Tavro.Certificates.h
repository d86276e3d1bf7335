#pragma once

#include "OV.DateUtils.h"
#include "OV.SysUtils.h"

#include <openssl/types.h>

#include <string>

namespace Tavro {

// The few X.509 fields the system shows: the subject summary (the common name, as certificates
// of Apple's developer programme carry the holder's name and team there) and the end of the
// validity.
class TCertificateHelper {
public:
  // The subject's common name as UTF-8; false when the subject has none.
  static bool SubjectSummary(const X509* ACertificate, std::string& ASummary);
  // The summary of a DER-encoded certificate; false when the bytes are not a certificate or it
  // has no summary.
  static bool SubjectSummaryOfDER(const OV::TBytes& ADER, std::string& ASummary);
  // notAfter as a UTC date-time in whole seconds; false (AExpiry untouched) when it cannot be read.
  static bool NotAfterUTC(const X509* ACertificate, OV::TDateTime& AExpiry);
};

} // namespace Tavro
