#pragma once

#include <string>

namespace Tavro {

// Change stamps of what Xcode's answers depend on, so that those answers can be kept while the
// stamps hold and no tool has to be run to know that they still do. A stamp is an opaque text;
// two equal stamps mean nothing it covers has changed.
class TXcodeStamp {
public:
  // What decides which developer folder xcode-select prints: $DEVELOPER_DIR, the link
  // /var/db/xcode_select_link that "xcode-select -s" sets, the standard Xcode's developer folder
  // (used when nothing is selected), and the xcode-select and xcodebuild programs themselves (an
  // Xcode update, or another tool root, replaces them).
  static std::string Selection();
  // What decides the answers of the Xcode in ADeveloperFolder: the folder, Xcode's
  // Contents/version.plist beside it, and every SDKs folder of its platforms with each SDK in it.
  static std::string Installation(const std::string& ADeveloperFolder);
  // One path: its kind, modification time, size and link target; "-" when it does not exist.
  static std::string OfPath(const std::string& APath);
};

} // namespace Tavro
