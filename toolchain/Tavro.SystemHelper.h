#pragma once

#include "OV.Json.h"
#include "Tavro.API.h"
#include "Tavro.AppReference.h"

#include <string>

namespace Tavro {

// Apps built by the remote IDE lie in PAServer's scratch folder of the IDE user and connection
// profile; the IDE names them by those two names and the app's file name.
class TSystemHelper {
public:
  // <home>/PAServer/scratch-dir: the scratch folders of every user and profile.
  static std::string GetScratchRoot();
  // The scratch folder of AUser and AProfile ("<user>-<profile>" in the scratch root).
  static std::string GetScratchFolder(const std::string& AUser, const std::string& AProfile);

  // The app's full path; AFileName loses one pair of enclosing quotes. Not checked: what comes
  // from a request is read into a TAppReference, which checks it.
  static std::string GetAppPath(const std::string& AUser, const std::string& AProfile,
                                const std::string& AFileName);
  static std::string GetAppPath(const TTargetInfo& ATargetInfo);
  static std::string GetAppPath(const OV::TJSON& AJSON);
  static TTargetInfo GetTargetInfo(const OV::TJSON& AJSON);

  // Longest request member that names something or is passed to a tool (an identifier, an SDK
  // name, an Apple ID), unless its check says otherwise.
  static constexpr size_t cMaxMemberLength = 256;
  // A request member that names a file or is passed to a tool: false, with a message naming
  // AMember, when AValue holds a control character (NUL above all, where file names end) or is
  // longer than AMaxLength bytes.
  static bool CheckRequestMember(const std::string& AMember, const std::string& AValue,
                                 std::string& AMessage, size_t AMaxLength = cMaxMemberLength);
  // The scratch folder of AUser and AProfile inside the resolved scratch root: the folder a
  // request about their apps may touch. Empty when the scratch root cannot be resolved.
  static std::string ResolvedScratchFolder(const std::string& AUser, const std::string& AProfile);
  // Whether the scratch folder of AUser and AProfile is a real folder of the resolved scratch
  // root, and APath, with every link resolved, lies in it (or is it).
  static bool ResolvesInsideScratchFolder(const std::string& AUser, const std::string& AProfile,
                                          const std::string& APath);

  // Reveals an existing .ipa file or .app bundle in the desktop's file manager; false with the
  // refusal for a refused reference, with "<path> does not exist" for a missing app.
  static bool ShowApp(const TAppReference& AApp, std::string& AMessage);

  // Deletes the app or file when it was last written at most AAge minutes ago (any age for 0).
  static bool DeleteFile(const TAppReference& AApp, int AAge, std::string& AMessage);

  // AText without one pair of enclosing double quotes, doubled quotes inside made single.
  static std::string DequotedStr(const std::string& AText);
};

} // namespace Tavro
