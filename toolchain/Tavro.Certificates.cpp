#include "Tavro.Certificates.h"

#include "OV.DateUtils.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace Tavro {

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
  const unsigned char* Data = ADER.data();
  std::unique_ptr<X509, decltype(&X509_free)> Certificate(
      d2i_X509(nullptr, &Data, static_cast<long>(ADER.size())), &X509_free);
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
