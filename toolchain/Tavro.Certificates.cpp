#include "Tavro.Certificates.h"

#include "OV.DateUtils.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace Tavro {

namespace {

struct TIdleContexts {
  std::mutex Lock;
  std::vector<OSSL_LIB_CTX*> Contexts;
};

// Never destroyed: contexts outlive every thread that may still hold one at exit, and OpenSSL
// frees what is left at its own clean-up.
TIdleContexts& IdleContexts() {
  static auto* Idle = new TIdleContexts;
  return *Idle;
}

} // namespace

TLibraryContextLease::TLibraryContextLease() : FContext(nullptr) {
  TIdleContexts& Idle = IdleContexts();
  {
    std::lock_guard Guard(Idle.Lock);
    if (!Idle.Contexts.empty()) {
      FContext = Idle.Contexts.back();
      Idle.Contexts.pop_back();
    }
  }
  if (!FContext)
    FContext = OSSL_LIB_CTX_new();
}

TLibraryContextLease::~TLibraryContextLease() {
  if (!FContext)
    return;
  TIdleContexts& Idle = IdleContexts();
  std::lock_guard Guard(Idle.Lock);
  Idle.Contexts.push_back(FContext);
}

bool TCertificateHelper::SubjectSummary(const X509* ACertificate, std::string& ASummary) {
  if (!ACertificate)
    return false;
  const X509_NAME* Subject = X509_get_subject_name(ACertificate);
  const int Index = X509_NAME_get_index_by_NID(Subject, NID_commonName, -1);
  if (Index < 0)
    return false;
  const ASN1_STRING* Data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(Subject, Index));
  unsigned char* UTF8 = nullptr;
  const int Length = ASN1_STRING_to_UTF8(&UTF8, Data);
  if (Length < 0)
    return false;
  ASummary.assign(reinterpret_cast<const char*>(UTF8), static_cast<size_t>(Length));
  OPENSSL_free(UTF8);
  return !ASummary.empty();
}

bool TCertificateHelper::SubjectSummaryOfDER(const OV::TBytes& ADER, std::string& ASummary) {
  const TLibraryContextLease Context;
  const unsigned char* Data = ADER.data();
  // d2i_X509 reads through the default context; this is the same reading through the lease's.
  std::unique_ptr<X509, decltype(&X509_free)> Certificate(
      reinterpret_cast<X509*>(ASN1_item_d2i_ex(nullptr, &Data, static_cast<long>(ADER.size()),
                                               ASN1_ITEM_rptr(X509), Context.Get(), nullptr)),
      &X509_free);
  return Certificate && SubjectSummary(Certificate.get(), ASummary);
}

bool TCertificateHelper::NotAfterUTC(const X509* ACertificate, OV::TDateTime& AExpiry) {
  if (!ACertificate)
    return false;
  const ASN1_TIME* NotAfter = X509_get0_notAfter(ACertificate);
  std::tm Parts{};
  if (!NotAfter || ASN1_TIME_to_tm(NotAfter, &Parts) != 1)
    return false;
  AExpiry = OV::UnixToDateTime(OV::UTCTimeToUnix(Parts));
  return true;
}

} // namespace Tavro
