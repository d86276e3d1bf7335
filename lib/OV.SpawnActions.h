#pragma once

#include <spawn.h>
#include <string>

// The two things a child of the process runner needs that POSIX spawning cannot say: each C
// library has its own extension for them.
namespace OV::Platform {

// Makes the child start without any descriptor of ours beyond its standard streams, also those
// that other code opened without close-on-exec: a file action, or a flag in AFlags.
void AddCloseOtherDescriptors(posix_spawn_file_actions_t& AActions, short& AFlags);
// Makes the child start in AFolder.
void AddChangeFolder(posix_spawn_file_actions_t& AActions, const std::string& AFolder);

} // namespace OV::Platform
