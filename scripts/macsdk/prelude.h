// Pre-included in every unit of scripts/mac-syntax. The C library under the Apple target is
// glibc's, read the way a Mac's own C library reads by default: everything of POSIX.1-2008 and
// the BSD additions, none of GNU's. (glibc still defines __GLIBC__: code that picks a C library
// tests __APPLE__ first.)
#pragma once

// clang defines these two as the nullability keywords for an Apple target; glibc uses the names
// for its own attribute macros.
#undef __nonnull
#undef __nullable

#ifndef _DEFAULT_SOURCE
#define _DEFAULT_SOURCE 1
#endif
// No macro forms of the <ctype.h> classifiers: a Mac has functions only, which libc++ calls
// with a null locale (isdigit_l(c, 0)), where glibc's macros would read through the pointer.
#define __NO_CTYPE 1
