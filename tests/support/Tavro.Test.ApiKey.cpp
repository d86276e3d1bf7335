#include "Tavro.Test.ApiKey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace Tavro::Test {

std::string TTestApiKey::NewPEM() {
  EVP_PKEY* Key = EVP_EC_gen("P-256");
  BIO* Bio = BIO_new(BIO_s_mem());
  if (!Key || !Bio ||
      PEM_write_bio_PrivateKey(Bio, Key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("cannot make a test API key");
  char* Data = nullptr;
  const long Length = BIO_get_mem_data(Bio, &Data);
  std::string PEM(Data, static_cast<size_t>(Length));
  BIO_free(Bio);
  EVP_PKEY_free(Key);
  return PEM;
}

std::string TTestApiKey::Write(const std::string& AFolder, int AMode,
                               const std::string& AFileName) {
  std::filesystem::create_directories(AFolder);
  const std::string Path =
      AFolder + "/" + (AFileName.empty() ? std::string("AuthKey_") + cKeyID + ".p8" : AFileName);
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << NewPEM();
  ::chmod(Path.c_str(), static_cast<mode_t>(AMode));
  return Path;
}

} // namespace Tavro::Test
