#pragma once

#include "OV.Json.h"

#include <cstddef>
#include <string>

namespace Tavro {

// An app the remote IDE names by the request members "user", "profile" and "filename": one item
// of the PAServer scratch folder of that user and profile, or, when the members cannot name one,
// the refusal that says which member is wrong and why. Read once where the request comes in;
// what works on the app takes this value, never the three strings.
class TAppReference {
public:
  // A user or profile name, the scratch folder name they make, and each name of the item's path.
  static constexpr size_t cMaxNameLength = 255;
  static constexpr size_t cMaxFileNameLength = 1024;

  // From a request body: each member must be there, a string, not empty, without control
  // characters and within its length; user and profile single folder names; filename (one pair of
  // enclosing quotes removed) a relative path without ".." that stays inside the scratch folder
  // once links are resolved.
  static TAppReference FromRequest(const OV::TJSON* ARequest);
  // The same checks of members already read.
  static TAppReference Create(const std::string& AUser, const std::string& AProfile,
                              const std::string& AFileName);

  bool IsValid() const { return FRefusal.empty(); }
  explicit operator bool() const { return IsValid(); }
  // Why it names no app: the member and the reason. Empty for a valid reference.
  const std::string& Refusal() const { return FRefusal; }

  const std::string& User() const { return FUser; }
  const std::string& Profile() const { return FProfile; }
  // The item below the scratch folder: plain names joined by "/".
  const std::string& Item() const { return FItem; }
  // <home>/PAServer/scratch-dir/<user>-<profile>, as named.
  std::string ScratchFolder() const;
  // The scratch folder inside the resolved scratch root: the folder work on the app may touch.
  std::string ConfinedFolder() const;
  // The item's full path in the scratch folder.
  std::string Path() const;

  // The item beside this one whose extension is AExtension (added when it has none): the IDE
  // names "Project.ipa" or "Project" for the bundle "Project.app". Checked as this one was.
  TAppReference WithExtension(const std::string& AExtension) const;

private:
  std::string FUser;
  std::string FProfile;
  std::string FItem;
  std::string FRefusal;

  static TAppReference Refused(std::string AReason);
  // The refusal of an item that leads out of its scratch folder through a link; empty otherwise.
  std::string LinkRefusal() const;
};

} // namespace Tavro
