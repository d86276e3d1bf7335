#include "OV.SpawnActions.h"

#include "OV.Spawn.h"

namespace OV::Platform {

// Darwin closes every descriptor that is not named by a file action of the spawn.
void AddCloseOtherDescriptors(posix_spawn_file_actions_t&, short& AFlags) {
  AFlags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
}

void AddChangeFolder(posix_spawn_file_actions_t& AActions, const std::string& AFolder) {
  Spawn::AddChdir(AActions, AFolder.c_str());
}

} // namespace OV::Platform
