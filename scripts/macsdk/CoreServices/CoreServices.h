// The Apple Event Manager calls of the Mac units (Core Services' AE part): an event made for an
// application named by its bundle identifier, sent, and the Automation permission for it.
#pragma once

#include <Availability.h>
#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef FourCharCode DescType;
typedef FourCharCode AEEventClass;
typedef FourCharCode AEEventID;
typedef SInt16 AEReturnID;
typedef SInt32 AETransactionID;
typedef SInt32 AESendMode;

typedef struct OpaqueAEDataStorageType* AEDataStorageType;
typedef AEDataStorageType* AEDataStorage;

// A descriptor: typed data held by the Apple Event Manager, given back with AEDisposeDesc.
struct AEDesc {
  DescType descriptorType;
  AEDataStorage dataHandle;
};
typedef struct AEDesc AEDesc;
typedef AEDesc AEAddressDesc;
typedef AEDesc AEDescList;
typedef AEDescList AERecord;
typedef AERecord AppleEvent;

// The address of an application by its bundle identifier (UTF-8 text, no terminator).
enum { typeApplicationBundleID = 'bund' };

enum { kAutoGenerateReturnID = -1, kAnyTransactionID = 0 };

// How AESendMessage waits and whether the target may interact with the user.
enum {
  kAENoReply = 0x00000001,
  kAEQueueReply = 0x00000002,
  kAEWaitReply = 0x00000003,
  kAENeverInteract = 0x00000010,
  kAECanInteract = 0x00000020,
  kAEAlwaysInteract = 0x00000030,
  kAECanSwitchLayer = 0x00000040,
  kAEDontRecord = 0x00001000,
  kAEDontExecute = 0x00002000,
  kAEProcessNonReplyEvents = 0x00008000
};

// Timeouts of AESendMessage, in ticks (1/60 s), or one of these.
enum { kAEDefaultTimeout = -1, kNoTimeOut = -2 };

enum {
  procNotFound = -600,
  errAEEventNotPermitted = -1743,
  errAEEventWouldRequireUserConsent = -1744
};

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* desc);
OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target,
                         AEReturnID returnID, AETransactionID transactionID, AppleEvent* result);
OSStatus AESendMessage(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
                       long timeOutInTicks);
// Whether this process may send eventClass/eventID to target; with askUserIfNeeded the system
// asks the user the first time (and the call waits for the answer).
OSStatus AEDeterminePermissionToAutomateTarget(const AEAddressDesc* target, AEEventClass eventClass,
                                               AEEventID eventID, Boolean askUserIfNeeded)
    API_AVAILABLE(macos(10.14));

#ifdef __cplusplus
}
#endif
