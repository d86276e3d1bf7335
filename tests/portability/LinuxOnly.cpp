// Calls that Linux has and a Mac has not: the portability check must refuse this file in both of
// its modes (glibc's pipe2 under strict POSIX, std::atomic<std::shared_ptr> under libc++).
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

int OpenPipe(int (&AEnds)[2]) {
  return pipe2(AEnds, O_CLOEXEC);
}

std::atomic<std::shared_ptr<int>> Shared;
