#pragma once

// The spawn file actions whose names differ between the C libraries and their releases, in one
// place: the companions of OV.SpawnActions call these and compile against glibc 2.36 (Debian 12)
// and 2.41 (Debian 13) as well as against every macOS SDK from the one of 10.15 on.
#include <spawn.h>

#if defined(__APPLE__)
#include <Availability.h>
#endif

namespace OV::Spawn {

// Makes the child change to APath before it runs; 0, or the error number.
inline int AddChdir(posix_spawn_file_actions_t& AActions, const char* APath) {
#if defined(__APPLE__) && __MAC_OS_X_VERSION_MIN_REQUIRED >= 260000
  // Every system the build runs on has the POSIX.1-2024 name.
  return posix_spawn_file_actions_addchdir(&AActions, APath);
#elif defined(__APPLE__) && __MAC_OS_X_VERSION_MAX_ALLOWED >= 260000
  // The macOS 26 SDK deprecates the "_np" form in favour of the POSIX.1-2024 name, which only
  // macOS 26 has; older systems have "_np" alone (since 10.15).
  if (__builtin_available(macOS 26, *))
    return posix_spawn_file_actions_addchdir(&AActions, APath);
  return posix_spawn_file_actions_addchdir_np(&AActions, APath);
#else
  // An older SDK, and glibc (2.29 up to 2.41 at least), declare only the "_np" form.
  return posix_spawn_file_actions_addchdir_np(&AActions, APath);
#endif
}

#if !defined(__APPLE__)
// Makes the child close every descriptor from AFrom on (glibc); false where the C library
// cannot (glibc before 2.34). A Mac says the same with a spawn flag instead.
inline bool AddCloseFrom(posix_spawn_file_actions_t& AActions, int AFrom) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&AActions, AFrom);
  return true;
#else
  (void)AActions;
  (void)AFrom;
  return false;
#endif
}
#endif

} // namespace OV::Spawn
