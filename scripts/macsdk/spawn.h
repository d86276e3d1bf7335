// What a Mac's <spawn.h> has beyond the POSIX spawning of the C library underneath: the flag that
// closes every descriptor a file action does not name, and the change of folder with its
// availability. The "_np" form came with macOS 10.15 and is deprecated from the macOS 26 SDK on,
// which brought the POSIX.1-2024 name.
#pragma once

#include_next <spawn.h>

#include <Availability.h>

#define POSIX_SPAWN_SETEXEC 0x0040
#define POSIX_SPAWN_START_SUSPENDED 0x0080
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

#ifdef __cplusplus
#define TAVRO_MACSDK_NOTHROW noexcept(true)
extern "C" {
#else
#define TAVRO_MACSDK_NOTHROW
#endif

#if TAVRO_MACSDK_VERSION >= 260000
int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* __restrict actions,
                                         const char* __restrict path) TAVRO_MACSDK_NOTHROW
    __attribute__((availability(macos, introduced = 10.15, deprecated = 26.0,
                                replacement = "posix_spawn_file_actions_addchdir")));
int posix_spawn_file_actions_addchdir(posix_spawn_file_actions_t* __restrict actions,
                                      const char* __restrict path) TAVRO_MACSDK_NOTHROW
    __attribute__((availability(macos, introduced = 26.0)));
#else
int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* __restrict actions,
                                         const char* __restrict path) TAVRO_MACSDK_NOTHROW
    __attribute__((availability(macos, introduced = 10.15)));
#endif

#ifdef __cplusplus
}
#endif
#undef TAVRO_MACSDK_NOTHROW
