// The Core Foundation calls of the Mac units: the main bundle's Info.plist values and the
// strings they are read as. Every Core Foundation object is a distinct pointer type, so that a
// string cannot be passed where a bundle is wanted; CFTypeRef takes any of them.
#pragma once

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef signed long CFIndex;
typedef UInt32 CFStringEncoding;

typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFBundle* CFBundleRef;

// The allocator of the current thread (in practice the system's); NULL means the same.
extern const CFAllocatorRef kCFAllocatorDefault;

enum { kCFStringEncodingUTF8 = 0x08000100 };

// Objects: their type, and giving one up (a "Create" or "Copy" call's result is the caller's).
CFTypeID CFGetTypeID(CFTypeRef object);
void CFRelease(CFTypeRef object);

// Strings.
CFTypeID CFStringGetTypeID(void);
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);

// Bundles. The main bundle is the application's (NULL outside a bundle only in theory: a plain
// program gets one for its folder); an Info.plist value belongs to the bundle.
CFBundleRef CFBundleGetMainBundle(void);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);

#ifdef __cplusplus
}
#endif
