// What the Xcode stand-ins share: the active developer folder, as xcode-select finds it, and
// reading the property lists Xcode keeps next to its SDKs.
#pragma once

#include <map>
#include <string>

namespace Standin {

// Xcode's usual developer folder.
inline constexpr const char* cStandardDeveloperFolder =
    "/Applications/Xcode.app/Contents/Developer";

// $DEVELOPER_DIR when it is set and not empty, else the standard developer folder when it
// exists; empty when there is neither.
std::string ActiveDeveloperFolder();

// The string values of the root dictionary of a property list (XML or binary); empty when the
// file cannot be read.
std::map<std::string, std::string> ReadStrings(const std::string& AFileName);

} // namespace Standin
