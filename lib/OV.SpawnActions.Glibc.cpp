#include "OV.SpawnActions.h"

#include "OV.Spawn.h"

#include <unistd.h>

namespace OV::Platform {

// Older glibc closes only what is close-on-exec, which is every descriptor this program opens.
void AddCloseOtherDescriptors(posix_spawn_file_actions_t& AActions, short&) {
  Spawn::AddCloseFrom(AActions, STDERR_FILENO + 1);
}

void AddChangeFolder(posix_spawn_file_actions_t& AActions, const std::string& AFolder) {
  Spawn::AddChdir(AActions, AFolder.c_str());
}

} // namespace OV::Platform
