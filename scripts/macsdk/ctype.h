// The character classes of a Mac's <ctype.h> as bits, which libc++ builds std::ctype_base's
// masks from for an Apple target. The values are the BSD ones; only their distinctness matters
// to a syntax check (libc++ keeps one bit of its own free of them).
#pragma once

#include_next <ctype.h>

#define _CTYPE_A 0x00000100L
#define _CTYPE_C 0x00000200L
#define _CTYPE_D 0x00000400L
#define _CTYPE_G 0x00000800L
#define _CTYPE_L 0x00001000L
#define _CTYPE_P 0x00002000L
#define _CTYPE_S 0x00004000L
#define _CTYPE_U 0x00008000L
#define _CTYPE_X 0x00010000L
#define _CTYPE_B 0x00020000L
#define _CTYPE_R 0x00040000L
