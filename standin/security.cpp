// Stands in for /usr/bin/security. Its "cms -D" decodes a CMS envelope (a signed provisioning
// profile) and writes the content it carries, without verifying the signature, as the real tool
// does; every other use answers that the tool is not available on this platform.
//
//   security cms -D [-i infile] [-o outfile]    (standard input and output by default)
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* cTool = "security";

int NotAvailable() {
  std::fprintf(stderr, "%s is not available on this platform\n", cTool);
  return 1;
}

struct TDecodeOptions {
  std::string Input;
  std::string Output;
};

// False when an option is not one of the decoding's own.
bool ReadDecodeOptions(int argc, char** argv, TDecodeOptions& AOptions, bool& ADecode) {
  ADecode = false;
  for (int I = 2; I < argc; ++I) {
    const std::string Option = argv[I];
    if (Option == "-D") {
      ADecode = true;
    } else if ((Option == "-i" || Option == "-o") && I + 1 < argc) {
      (Option == "-i" ? AOptions.Input : AOptions.Output) = argv[++I];
    } else {
      return false;
    }
  }
  return true;
}

using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

TBio OpenInput(const std::string& AFileName) {
  if (AFileName.empty())
    return TBio(BIO_new_fp(stdin, BIO_NOCLOSE), &BIO_free);
  return TBio(BIO_new_file(AFileName.c_str(), "rb"), &BIO_free);
}

TBio OpenOutput(const std::string& AFileName) {
  if (AFileName.empty())
    return TBio(BIO_new_fp(stdout, BIO_NOCLOSE), &BIO_free);
  return TBio(BIO_new_file(AFileName.c_str(), "wb"), &BIO_free);
}

int Decode(const TDecodeOptions& AOptions) {
  const std::string InputName = AOptions.Input.empty() ? "standard input" : AOptions.Input;
  TBio In = OpenInput(AOptions.Input);
  if (!In) {
    std::fprintf(stderr, "%s: cms: %s: %s\n", cTool, InputName.c_str(), std::strerror(errno));
    return 1;
  }
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> Envelope(
      d2i_CMS_bio(In.get(), nullptr), &CMS_ContentInfo_free);
  if (!Envelope) {
    std::fprintf(stderr, "%s: cms: %s is not a CMS message\n", cTool, InputName.c_str());
    return 1;
  }
  ASN1_OCTET_STRING** Content = CMS_get0_content(Envelope.get());
  if (!Content || !*Content) {
    std::fprintf(stderr, "%s: cms: %s carries no content\n", cTool, InputName.c_str());
    return 1;
  }
  TBio Out = OpenOutput(AOptions.Output);
  const int Length = ASN1_STRING_length(*Content);
  if (!Out || BIO_write(Out.get(), ASN1_STRING_get0_data(*Content), Length) != Length ||
      BIO_flush(Out.get()) != 1) {
    std::fprintf(stderr, "%s: cms: the content could not be written\n", cTool);
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "cms") != 0)
    return NotAvailable();
  TDecodeOptions Options;
  bool DecodeAsked = false;
  // Signing, the other cms modes and their options have no counterpart here.
  if (!ReadDecodeOptions(argc, argv, Options, DecodeAsked) || !DecodeAsked)
    return NotAvailable();
  return Decode(Options);
}
