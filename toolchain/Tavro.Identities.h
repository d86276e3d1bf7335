#pragma once

#include "Tavro.API.h"

#include <functional>
#include <string>

// Code-signing identities: a certificate together with its private key. On a Mac they are the
// keychain's (Tavro.Identities.Keychain); elsewhere they are files in the "Identities" folder of
// the application support folder: PKCS#12 files without a password, and PEM files holding a
// certificate and its key (Tavro.Identities.Files).
namespace Tavro {

using TIdentitiesFetchCompleteProc = std::function<void(TIdentities AIdentities)>;

class TIdentitiesFetcher {
public:
  // The folder the identities are read from (created when missing); on a Mac the folder of the
  // user's keychains, left as it is.
  static std::string GetIdentitiesPath();
  // Every identity of the folder's files, the files in file-name order; empty when there are
  // none. Files that hold no identity are passed over.
  static TIdentities GetIdentities();
  // The certificates of the folder's PEM files that come without their private key (on a Mac,
  // developer certificates of the keychain without theirs): they cannot sign, and are easily
  // taken for identities.
  static TIdentities GetCertificatesWithoutKey();
  // Returns at once; the identities are read on a background thread and ACompletionHandler gets
  // them on the UI thread (so it must not be waited for there).
  static void Fetch(TIdentitiesFetchCompleteProc ACompletionHandler);
  // The identities of one file: the certificate of a PKCS#12 file without a password when the
  // file also holds its key, or each certificate of a PEM file whose private key the file holds
  // too, in file order. (Files only: not on a Mac.)
  static TIdentities ReadIdentityFile(const std::string& AFileName);
};

} // namespace Tavro
