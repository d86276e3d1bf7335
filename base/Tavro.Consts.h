#pragma once

namespace Tavro {

// Name of the settings file in the documents folder.
inline constexpr const char* cOptionsFileName = "options.json";
inline constexpr const char* cDebugFileName = "debug.json";
inline constexpr int cDefaultPort = 8088;
// Every IPv4 address of the machine, as the listener has always been bound.
inline constexpr const char* cDefaultBindAddress = "0.0.0.0";

// The property-list templates of an IPA archive, in the documents folder. The core service puts
// them there once; a user may edit them afterwards.
inline constexpr const char* cExportOptionsTemplateFileName = "ExportOptions.template.plist";
inline constexpr const char* cInfoTemplateFileName = "Info.template.plist";

// The platforms whose SDK folders are listed, in listing order.
inline constexpr const char* cSupportedPlatforms[] = {"iPhoneOS", "MacOSX"};

// The export method of an IPA archive, indexed by the ordinal of the app profile's kind
// (AppStore, AdHoc, Development, Enterprise).
inline constexpr const char* cArchiveBuildTypes[] = {"app-store-connect", "release-testing",
                                                     "debugging", "enterprise"};
// The same for Xcode before 15.3, which knows only these names.
inline constexpr const char* cLegacyArchiveBuildTypes[] = {"app-store", "ad-hoc", "development",
                                                           "enterprise"};

} // namespace Tavro
