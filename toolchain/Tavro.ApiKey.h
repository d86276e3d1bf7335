#pragma once

#include <memory>
#include <string>

namespace Tavro {

// An App Store Connect API key as the settings, a window or the command line name it.
struct TApiKey {
  std::string KeyID;
  std::string IssuerID;
  // The .p8 file: a PEM private key, named AuthKey_<key ID>.p8 by App Store Connect.
  std::string Path;

  // Whether any of the three is given (a key half given is a mistake to report, not "no key").
  bool IsGiven() const { return !KeyID.empty() || !IssuerID.empty() || !Path.empty(); }
};

// The checks made before any tool is given a key, and the private copy altool reads it from.
class TApiKeyFile {
public:
  static constexpr size_t cMaxKeyIDLength = 32;
  static constexpr size_t cMaxPathLength = 4096;
  // A .p8 file is a few hundred bytes; anything much larger is no key.
  static constexpr size_t cMaxFileBytes = 16 * 1024;

  // Whether the key can be used: the ID is letters and digits, the issuer a UUID, the path free of
  // control characters; the file exists, is readable by its owner only, holds a PEM private key,
  // and its name, when it has the form AuthKey_<id>.p8, names this key's ID. AProblem says what is
  // wrong and how to fix it; it never holds the key itself.
  static bool Check(const TApiKey& AKey, std::string& AProblem);
  // The same, with the file's text in AContent when it is usable.
  static bool Read(const TApiKey& AKey, std::string& AContent, std::string& AProblem);
};

// A folder of its own (mode 0700, in the temporary folder) that holds only AuthKey_<id>.p8
// (mode 0600), for altool, which finds keys by that name in API_PRIVATE_KEYS_DIR. Removed when
// the object goes, whatever the run's outcome; a folder left by a process that was killed is
// removed by the next one made.
class TApiKeyFolder {
public:
  static constexpr const char* cVariable = "API_PRIVATE_KEYS_DIR";
  // The start of every such folder's name in the temporary folder; the process ID follows.
  static constexpr const char* cNamePrefix = "tavro-apikey-";

  // Null with AProblem set when the key cannot be used or the folder cannot be made.
  static std::unique_ptr<TApiKeyFolder> Make(const TApiKey& AKey, std::string& AProblem);
  ~TApiKeyFolder();
  TApiKeyFolder(const TApiKeyFolder&) = delete;
  TApiKeyFolder& operator=(const TApiKeyFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // Removes the folders of processes that no longer run.
  static void RemoveAbandoned();

private:
  explicit TApiKeyFolder(std::string APath) : FPath(std::move(APath)) {}
  std::string FPath;
};

} // namespace Tavro
