#include "OV.SpawnActions.h"

#include <unistd.h>

namespace OV::Platform {

void AddCloseOtherDescriptors(posix_spawn_file_actions_t& AActions, short&) {
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)
  posix_spawn_file_actions_addclosefrom_np(&AActions, STDERR_FILENO + 1);
#else
  // Older glibc closes only what is close-on-exec, which is every descriptor this program opens.
  (void)AActions;
#endif
}

void AddChangeFolder(posix_spawn_file_actions_t& AActions, const std::string& AFolder) {
  posix_spawn_file_actions_addchdir_np(&AActions, AFolder.c_str());
}

} // namespace OV::Platform
