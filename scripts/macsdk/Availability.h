// The version macros of a Mac's SDK: __MAC_OS_X_VERSION_MAX_ALLOWED names the SDK the unit is
// built with (TAVRO_MACSDK_VERSION, which scripts/mac-syntax sets, e.g. 260000 for macOS 26),
// __MAC_OS_X_VERSION_MIN_REQUIRED the oldest system it is built for (the target's version), and
// one __MAC_<major>_<minor> per release that SDK knows.
#pragma once

#ifndef TAVRO_MACSDK_VERSION
#error "the Mac SDK declarations need TAVRO_MACSDK_VERSION (scripts/mac-syntax sets it)"
#endif

#define __MAC_10_15 101500
#define __MAC_11_0 110000
#define __MAC_12_0 120000
#define __MAC_13_0 130000
#define __MAC_14_0 140000
#define __MAC_15_0 150000
#if TAVRO_MACSDK_VERSION >= 260000
#define __MAC_26_0 260000
#endif

#define __MAC_OS_X_VERSION_MAX_ALLOWED TAVRO_MACSDK_VERSION
#define __MAC_OS_X_VERSION_MIN_REQUIRED __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__

// Availability of a declaration, in the SDK's spelling: API_AVAILABLE(macos(10.14)).
#define TAVRO_MACSDK_AVAILABILITY_macos(...)                                                       \
  __attribute__((availability(macos, introduced = __VA_ARGS__)))
#define API_AVAILABLE(platform) TAVRO_MACSDK_AVAILABILITY_##platform
