#pragma once

#include <string>

namespace Tavro::Test {

// An App Store Connect API key as the tests use it: a fresh P-256 private key in the PEM PKCS#8
// form of a .p8 file, and the ID and issuer it goes with.
struct TTestApiKey {
  static constexpr const char* cKeyID = "AB12CD34EF";
  static constexpr const char* cIssuerID = "69a6de7e-1234-47e3-e053-5b8c7c11a4d1";

  // "-----BEGIN PRIVATE KEY-----…"; a new key every call.
  static std::string NewPEM();
  // Writes a new key to AFolder/AuthKey_<AKeyID>.p8 (or AFileName) with the mode AMode; answers
  // its path.
  static std::string Write(const std::string& AFolder, int AMode = 0600,
                           const std::string& AFileName = "");
};

} // namespace Tavro::Test
