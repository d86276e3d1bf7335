// The dynamic loader's answer to "which file is this program": the path it was started by
// (possibly through symbolic links), into buffer. 0 on success; -1 when *bufferSize is too small,
// with the size needed in *bufferSize.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int _NSGetExecutablePath(char* buffer, uint32_t* bufferSize);

#ifdef __cplusplus
}
#endif
