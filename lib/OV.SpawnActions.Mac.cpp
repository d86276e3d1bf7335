#include "OV.SpawnActions.h"

namespace OV::Platform {

// Darwin closes every descriptor that is not named by a file action of the spawn.
void AddCloseOtherDescriptors(posix_spawn_file_actions_t&, short& AFlags) {
  AFlags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
}

// Since macOS 10.15, the oldest system the program runs on.
void AddChangeFolder(posix_spawn_file_actions_t& AActions, const std::string& AFolder) {
  posix_spawn_file_actions_addchdir_np(&AActions, AFolder.c_str());
}

} // namespace OV::Platform
