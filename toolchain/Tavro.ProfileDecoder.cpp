#include "Tavro.ProfileDecoder.h"

#include "Tavro.Certificates.h"

#include "OV.FileDescriptor.h"
#include "OV.IOUtils.Helpers.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace Tavro {

namespace {

using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using TEnvelope = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

// The whole of AFileName, when it is no larger than AMax bytes.
bool ReadAtMost(const std::string& AFileName, size_t AMax, std::string& AData) {
  const OV::TFileDescriptor File(::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC));
  return File && OV::TDescriptorHelper::ReadAll(File.Get(), AData, AMax);
}

} // namespace

bool TProfileDecoder::ReadContent(const std::string& AFileName, std::string& AContent) {
  AContent.clear();
  // A file far larger than any profile is left to the tool, whose memory it then takes.
  std::string Data;
  if (!ReadAtMost(AFileName, cMaxEnvelopeSize, Data))
    return false;
  TBio In(BIO_new_mem_buf(Data.data(), static_cast<int>(Data.size())), &BIO_free);
  // The envelope's certificates are read too, through a context of this reading's own.
  const TLibraryContextLease Context;
  CMS_ContentInfo* Read = In ? CMS_ContentInfo_new_ex(Context.Get(), nullptr) : nullptr;
  // On failure the reader has freed and cleared Read, or left it untouched.
  if (Read && !d2i_CMS_bio(In.get(), &Read)) {
    CMS_ContentInfo_free(Read);
    Read = nullptr;
  }
  TEnvelope Envelope(Read, &CMS_ContentInfo_free);
  // A message of another type (enveloped, encrypted) would give its cipher text here, which the
  // tool decrypts instead.
  bool Readable = Envelope && OBJ_obj2nid(CMS_get0_type(Envelope.get())) == NID_pkcs7_signed;
  if (Readable) {
    ASN1_OCTET_STRING** Content = CMS_get0_content(Envelope.get());
    Readable = Content && *Content;
    if (Readable)
      AContent.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*Content)),
                      static_cast<size_t>(ASN1_STRING_length(*Content)));
  }
  // What the reader queued about a file it refused would otherwise stay with this thread and
  // surface in the next, unrelated OpenSSL call's errors.
  ERR_clear_error();
  return Readable;
}

bool TProfileDecoder::DecodeToFile(const std::string& AFileName,
                                   const std::string& AOutputFileName) {
  std::string Content;
  if (!ReadContent(AFileName, Content))
    return false;
  const int Fd =
      ::open(AOutputFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
             static_cast<mode_t>(OV::TPathHelper::NewFileMode(AOutputFileName)));
  if (Fd < 0)
    return false;
  const bool Written = OV::TDescriptorHelper::WriteAll(Fd, Content);
  if (::close(Fd) != 0 || !Written) {
    ::unlink(AOutputFileName.c_str());
    return false;
  }
  return true;
}

} // namespace Tavro
