#pragma once

#include <cstddef>
#include <string>

namespace Tavro {

// Reads the property list that a signed provisioning profile carries, in this process: the
// content of its CMS SignedData envelope, octet for octet as `security cms -D` writes it (an XML
// or binary property list, with a byte order mark when the signer put one there), without
// verifying the signature. Starting the tool for every profile costs far more than the reading.
class TProfileDecoder {
public:
  // Profiles are some kilobytes; a larger file is not read here (ReadContent answers false).
  static constexpr size_t cMaxEnvelopeSize = 16 * 1024 * 1024;

  // The content of the SignedData message in AFileName (DER or BER with indefinite lengths);
  // false when the file cannot be read, is larger than cMaxEnvelopeSize, is not such a message,
  // or its content is detached. The caller then has the tool try, which knows every form the
  // platform signs.
  static bool ReadContent(const std::string& AFileName, std::string& AContent);
  // Writes ReadContent of AFileName to the new file AOutputFileName, which must not exist yet;
  // false, and no file left behind, when there was nothing to write or it could not be written.
  static bool DecodeToFile(const std::string& AFileName, const std::string& AOutputFileName);
};

} // namespace Tavro
