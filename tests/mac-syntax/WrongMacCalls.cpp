// Mac calls that a Mac build refuses, each in its own way; scripts/mac-syntax compiles this as a
// Mac companion of lib/ and must fail on every target.
#include <CoreFoundation/CoreFoundation.h>
#include <spawn.h>

namespace {

// A length where the string belongs.
CFIndex WrongArgument() {
  const int Length = 5;
  return CFStringGetLength(Length);
}

// The POSIX.1-2024 name, which only macOS 26 has, called without asking the running system
// first; the SDKs before macOS 26's do not declare it at all.
int Unguarded(posix_spawn_file_actions_t& AActions) {
  return posix_spawn_file_actions_addchdir(&AActions, "/");
}

} // namespace

int UseWrongMacCalls(posix_spawn_file_actions_t& AActions) {
  return static_cast<int>(WrongArgument()) + Unguarded(AActions);
}
