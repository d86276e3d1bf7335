#include "Tavro.ApiKey.h"

#include "OV.FileDescriptor.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

bool HasControlCharacter(const std::string& AText) {
  return std::any_of(AText.begin(), AText.end(),
                     [](unsigned char C) { return C < 0x20 || C == 0x7F; });
}

bool IsKeyID(const std::string& AID) {
  return !AID.empty() && AID.size() <= TApiKeyFile::cMaxKeyIDLength &&
         std::all_of(AID.begin(), AID.end(), [](unsigned char C) {
           return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9');
         });
}

bool IsUUID(const std::string& AText) {
  static const std::regex UUID("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                               "[0-9A-Fa-f]{12}$");
  return AText.size() == 36 && std::regex_match(AText, UUID);
}

bool CheckValues(const TApiKey& AKey, std::string& AProblem) {
  if (AKey.KeyID.empty() || AKey.IssuerID.empty() || AKey.Path.empty()) {
    AProblem = "An API key needs all three of its parts: the key ID (apiKeyID, --api-key-id), the "
               "issuer ID (apiIssuerID, --api-issuer) and the .p8 file (apiKeyPath, --api-key)";
    return false;
  }
  if (!IsKeyID(AKey.KeyID)) {
    AProblem = "The API key ID may only hold letters and digits, at most " +
               std::to_string(TApiKeyFile::cMaxKeyIDLength) +
               " of them (App Store Connect shows it as ten characters)";
    return false;
  }
  if (!IsUUID(AKey.IssuerID)) {
    AProblem = "The API issuer ID is no UUID: App Store Connect shows it on the Keys page as "
               "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    return false;
  }
  if (AKey.Path.size() > TApiKeyFile::cMaxPathLength || HasControlCharacter(AKey.Path)) {
    AProblem = "The API key path holds a control character or is longer than " +
               std::to_string(TApiKeyFile::cMaxPathLength) + " bytes";
    return false;
  }
  return true;
}

// Whether the text is a private key OpenSSL can read; an encrypted one counts as unreadable
// (App Store Connect's keys are not encrypted, and nothing may prompt for a pass phrase).
int NoPassPhrase(char*, int, int, void*) {
  return 0;
}

bool IsPEMPrivateKey(const std::string& AText) {
  BIO* Bio = BIO_new_mem_buf(AText.data(), static_cast<int>(AText.size()));
  if (!Bio)
    return false;
  EVP_PKEY* Key = PEM_read_bio_PrivateKey(Bio, nullptr, NoPassPhrase, nullptr);
  BIO_free(Bio);
  if (!Key)
    return false;
  EVP_PKEY_free(Key);
  return true;
}

// The key ID an "AuthKey_<id>.p8" file name carries; empty for other names.
std::string IDOfFileName(const std::string& APath) {
  static const std::regex Name("^AuthKey_(.+)\\.p8$");
  std::smatch Match;
  const std::string FileName = fs::path(APath).filename().string();
  return std::regex_match(FileName, Match, Name) ? Match[1].str() : std::string();
}

std::string TempFolder() {
  std::error_code Ec;
  const fs::path Folder = fs::temp_directory_path(Ec);
  return Ec ? std::string("/tmp") : Folder.string();
}

// The process ID in a key folder's name ("tavro-apikey-<pid>-XXXXXX"), or 0.
pid_t OwnerOf(const std::string& AName) {
  const std::string Prefix = TApiKeyFolder::cNamePrefix;
  if (AName.compare(0, Prefix.size(), Prefix) != 0)
    return 0;
  const size_t Start = Prefix.size();
  const size_t End = AName.find('-', Start);
  if (End == std::string::npos || End == Start)
    return 0;
  const std::string Digits = AName.substr(Start, End - Start);
  if (!std::all_of(Digits.begin(), Digits.end(),
                   [](unsigned char C) { return C >= '0' && C <= '9'; }))
    return 0;
  return static_cast<pid_t>(std::strtol(Digits.c_str(), nullptr, 10));
}

bool IsRunning(pid_t APid) {
  return ::kill(APid, 0) == 0 || errno == EPERM;
}

} // namespace

bool TApiKeyFile::Read(const TApiKey& AKey, std::string& AContent, std::string& AProblem) {
  AContent.clear();
  if (!CheckValues(AKey, AProblem))
    return false;
  const std::string NameID = IDOfFileName(AKey.Path);
  if (!NameID.empty() && NameID != AKey.KeyID) {
    AProblem = "The API key file " + AKey.Path + " is named for the key ID " + NameID + ", not " +
               AKey.KeyID + ": give the key ID of that file, or the file of key " + AKey.KeyID;
    return false;
  }
  OV::TFileDescriptor File(::open(AKey.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!File) {
    AProblem = "The API key file " + AKey.Path + " cannot be opened: " + std::strerror(errno) +
               ". Download the key from App Store Connect (Users and Access, Integrations) and "
               "give its path";
    return false;
  }
  struct stat Info {};
  if (::fstat(File.Get(), &Info) != 0 || !S_ISREG(Info.st_mode)) {
    AProblem = "The API key path " + AKey.Path + " is no file";
    return false;
  }
  if ((Info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    AProblem = "The API key file " + AKey.Path +
               " can be read by other users; make it readable by you alone: chmod 600 \"" +
               AKey.Path + "\"";
    return false;
  }
  std::string Text;
  if (!OV::TDescriptorHelper::ReadAll(File.Get(), Text, cMaxFileBytes) || !IsPEMPrivateKey(Text)) {
    AProblem = "The API key file " + AKey.Path +
               " holds no PEM private key (App Store Connect's .p8 files begin with "
               "\"-----BEGIN PRIVATE KEY-----\")";
    OPENSSL_cleanse(Text.data(), Text.size());
    return false;
  }
  AContent = std::move(Text);
  return true;
}

bool TApiKeyFile::Check(const TApiKey& AKey, std::string& AProblem) {
  std::string Content;
  const bool Usable = Read(AKey, Content, AProblem);
  OPENSSL_cleanse(Content.data(), Content.size());
  return Usable;
}

std::unique_ptr<TApiKeyFolder> TApiKeyFolder::Make(const TApiKey& AKey, std::string& AProblem) {
  std::string Content;
  if (!TApiKeyFile::Read(AKey, Content, AProblem))
    return nullptr;
  RemoveAbandoned();
  std::string Template =
      (fs::path(TempFolder()) / (std::string(cNamePrefix) + std::to_string(::getpid()) + "-XXXXXX"))
          .string();
  if (!::mkdtemp(Template.data())) {
    AProblem = "A private folder for the API key cannot be made in " + TempFolder() + ": " +
               std::strerror(errno);
    OPENSSL_cleanse(Content.data(), Content.size());
    return nullptr;
  }
  std::unique_ptr<TApiKeyFolder> Folder(new TApiKeyFolder(Template));
  const std::string FileName = Template + "/AuthKey_" + AKey.KeyID + ".p8";
  OV::TFileDescriptor File(
      ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  const bool Written = File && OV::TDescriptorHelper::WriteAll(File.Get(), Content);
  OPENSSL_cleanse(Content.data(), Content.size());
  if (!Written) {
    AProblem = "The API key cannot be copied into its private folder " + Template + ": " +
               std::strerror(errno);
    return nullptr;
  }
  return Folder;
}

TApiKeyFolder::~TApiKeyFolder() {
  std::error_code Ec;
  fs::remove_all(FPath, Ec);
}

void TApiKeyFolder::RemoveAbandoned() {
  std::error_code Ec;
  for (fs::directory_iterator It(TempFolder(), Ec), End; !Ec && It != End; It.increment(Ec)) {
    const std::string Name = It->path().filename().string();
    const pid_t Owner = OwnerOf(Name);
    struct stat Info {};
    if (Owner <= 0 || IsRunning(Owner) || ::lstat(It->path().c_str(), &Info) != 0 ||
        !S_ISDIR(Info.st_mode) || Info.st_uid != ::getuid())
      continue;
    std::error_code Ignored;
    fs::remove_all(It->path(), Ignored);
  }
}

} // namespace Tavro
