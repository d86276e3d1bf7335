#pragma once

#include <string>

// Certificates as the security tool prints them: PEM text, and the SHA-1 it names them by.
namespace Tavro::Test {

std::string PEMOfDER(const std::string& ADER);
// SHA-1 of the DER bytes as 40 upper-case hexadecimal digits.
std::string SHA1OfDER(const std::string& ADER);

} // namespace Tavro::Test
