// glibc lists here the functions it only pretends to have, per processor; the installed list
// knows x86-64 and its 32-bit form alone. None of those functions is used by the Mac units.
#pragma once
