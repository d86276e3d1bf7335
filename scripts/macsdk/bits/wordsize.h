// glibc's word size for the LP64 data model that both Apple targets have. The one installed
// here is x86-64's, which falls back to 32-bit types for any other processor.
#pragma once

#define __WORDSIZE 64
#define __WORDSIZE_TIME64_COMPAT32 1
#define __SYSCALL_WORDSIZE 64
