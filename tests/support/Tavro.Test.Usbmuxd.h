#pragma once

#include "OV.Macapi.MobileDevice.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tavro::Test {

// One scripted device: its identifier and the values its lockdown service answers (DeviceName,
// ProductVersion, BuildVersion, HardwareModel, …; no domain).
struct TScriptedDevice {
  std::string UDID{};
  std::map<std::string, std::string> Values{};
};

// A device daemon for tests, speaking the usbmuxd protocol (version 1: a 16-byte little-endian
// header of length, version, message type 8 and tag, then an XML property list) on a UNIX socket
// in a temporary folder, which libusbmuxd reaches through USBMUXD_SOCKET_ADDRESS=UNIX:<path>. So
// libimobiledevice itself, unchanged, lists, watches and opens scripted devices.
//
// What it covers: ListDevices, Listen (the current entries, then Attached and Detached as the
// test plugs devices in and out), ReadBUID, the pair-record messages (none is stored, so no pair
// record is ever found), and Connect to the lockdown port of a USB entry. A network entry carries
// a NetworkAddress of its own loopback address (127.x.y.z) where the stand-in listens on the
// lockdown port itself, as a device on Wi-Fi does. Lockdown, on either leg, answers QueryType,
// GetValue of the values above without a session, Goodbye, and refuses Pair (the device waits for
// the user to tap Trust) and everything else; so there is no TLS session, no pairing and no
// service (no image mounter).
class TUsbmuxdStandin {
public:
  // The port of the lockdown service.
  static constexpr int cLockdownPort = 62078;

  TUsbmuxdStandin();
  ~TUsbmuxdStandin();
  TUsbmuxdStandin(const TUsbmuxdStandin&) = delete;
  TUsbmuxdStandin& operator=(const TUsbmuxdStandin&) = delete;

  // "UNIX:<socket path>", for USBMUXD_SOCKET_ADDRESS.
  std::string SocketAddress() const;
  // Plugs the device in on ALeg (again on the other leg: a second entry with the same
  // identifier); every listener hears of it. False when a network leg finds no loopback
  // address to listen on: it needs one of its own in 127.38.0.0/16, which Linux routes to the
  // loopback interface by itself and macOS only once the address is added to lo0.
  bool Attach(const TScriptedDevice& ADevice, OV::TDeviceLeg ALeg);
  void Detach(const std::string& AUDID, OV::TDeviceLeg ALeg);
  // Connections that sent Listen and are still open.
  size_t ListenerCount() const;
  // Waits (at most a generous guard time) until AUDID's lockdown has answered AValue's GetValue
  // (ProductVersion, say) this many times in all.
  bool WaitForValueReads(const std::string& AKey, size_t ACount);
  // Every lockdown request so far, as "<request>" or "GetValue <key>", with the leg it came by
  // ("usb" or "network") and the device: "usb 0000-A GetValue DeviceName".
  std::vector<std::string> LockdownRequests() const;

private:
  struct TEntry;
  struct TConnection;

  std::string FFolder;
  std::string FPath;
  int FListener = -1;
  std::thread FAcceptor;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::shared_ptr<TEntry>> FEntries;
  // Detached network entries whose listening socket is still to be closed.
  std::vector<std::shared_ptr<TEntry>> FRetired;
  std::vector<std::shared_ptr<TConnection>> FConnections;
  std::vector<std::thread> FThreads;
  std::vector<std::string> FRequests;
  uint32_t FNextDeviceID = 1;
  std::atomic<bool> FStopping{false};

  void Accept(int AListener, std::shared_ptr<TEntry> ANetworkEntry);
  void Serve(std::shared_ptr<TConnection> AConnection);
  void ServeLockdown(TConnection& AConnection, const TEntry& AEntry, const char* ALeg);
  void Broadcast(const std::string& APlist);
  std::string AttachedMessage(const TEntry& AEntry) const;
  void StartThread(std::function<void()> ABody);
};

} // namespace Tavro::Test
