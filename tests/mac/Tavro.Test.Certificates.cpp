#include "Tavro.Test.Certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace Tavro::Test {

std::string PEMOfDER(const std::string& ADER) {
  const auto* Bytes = reinterpret_cast<const unsigned char*>(ADER.data());
  std::unique_ptr<X509, decltype(&X509_free)> Certificate(
      d2i_X509(nullptr, &Bytes, static_cast<long>(ADER.size())), X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> Out(BIO_new(BIO_s_mem()), BIO_free);
  if (!Certificate || !Out || PEM_write_bio_X509(Out.get(), Certificate.get()) != 1)
    throw std::runtime_error("not a certificate");
  char* Data = nullptr;
  const long Length = BIO_get_mem_data(Out.get(), &Data);
  return std::string(Data, static_cast<size_t>(Length));
}

std::string SHA1OfDER(const std::string& ADER) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_Digest(ADER.data(), ADER.size(), Digest, &Length, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("no SHA-1");
  static constexpr char cDigits[] = "0123456789ABCDEF";
  std::string Hex;
  for (unsigned int I = 0; I < Length; ++I)
    Hex += std::string{cDigits[Digest[I] >> 4], cDigits[Digest[I] & 0x0F]};
  return Hex;
}

} // namespace Tavro::Test
