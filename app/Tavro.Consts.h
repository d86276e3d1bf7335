#pragma once

namespace Tavro {

// Name of the settings file in the documents folder.
inline constexpr const char* cOptionsFileName = "options.json";
inline constexpr const char* cDebugFileName = "debug.json";
inline constexpr int cDefaultPort = 8088;

} // namespace Tavro
