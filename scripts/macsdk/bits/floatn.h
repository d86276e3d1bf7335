// glibc's extra floating-point types for the Apple targets: no binary128 type (clang has no
// __float128 for them, which glibc 2.41's x86-64 header assumes of every clang), and the long
// double as the 64-bit extended type. The types all C libraries share come from glibc itself.
#pragma once

#define __HAVE_FLOAT128 0
#define __HAVE_DISTINCT_FLOAT128 0
#define __HAVE_FLOAT64X 1
#define __HAVE_FLOAT64X_LONG_DOUBLE 1

#include <bits/floatn-common.h>
