// The scalar types and result codes that the Carbon-era frameworks (CoreServices, Security)
// declare their calls with. Both Apple targets are LP64: 32-bit values are int, Size is long.
#pragma once

typedef unsigned char UInt8;
typedef signed char SInt8;
typedef unsigned short UInt16;
typedef signed short SInt16;
typedef unsigned int UInt32;
typedef signed int SInt32;

// A C byte used as a truth value (true is 1).
typedef unsigned char Boolean;

typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode ResType;
// A byte count of the Memory Manager's calls.
typedef long Size;

enum { noErr = 0 };
