#pragma once

#include "OV.DateUtils.h"
#include "OV.SysUtils.h"

#include <openssl/types.h>

#include <string>

namespace Tavro {

// A library context for the holder's thread alone, for reading many certificates in parallel.
// OpenSSL 3.0 looks up a decoder for the public key of every certificate it reads, under the
// locks of the library context, so threads that read through the one default context wait for
// one another (200 profiles read slower on 15 threads than on 2). A context goes back for the
// next holder and stays for the life of the process, so there are never more than the most
// readings at one time.
class TLibraryContextLease {
public:
  TLibraryContextLease();
  ~TLibraryContextLease();
  TLibraryContextLease(const TLibraryContextLease&) = delete;
  TLibraryContextLease& operator=(const TLibraryContextLease&) = delete;

  // Null (the default context) when no context of its own could be made.
  OSSL_LIB_CTX* Get() const { return FContext; }

private:
  OSSL_LIB_CTX* FContext;
};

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
