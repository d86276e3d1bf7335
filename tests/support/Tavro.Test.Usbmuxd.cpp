#include "Tavro.Test.Usbmuxd.h"

#include "OV.Libimobiledevice.h"
#include "OV.Libplist.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace Tavro::Test {

namespace {

// usbmuxd's header: four little-endian 32-bit words.
constexpr size_t cHeaderSize = 16;
constexpr uint32_t cPlistVersion = 1;
constexpr uint32_t cPlistMessage = 8;
// Result numbers of usbmuxd.
constexpr uint64_t cResultOK = 0;
constexpr uint64_t cResultBadCommand = 1;
constexpr uint64_t cResultBadDevice = 2;
constexpr uint64_t cResultConnectionRefused = 3;
// Nothing a test sends comes near this.
constexpr uint32_t cMaxMessage = 1 << 20;

// A device's address as the libimobiledevice at hand reads it from usbmuxd.
std::array<uint8_t, 16> NetworkAddress(const sockaddr_in& AAddress) {
  static_assert(sizeof(AAddress) == 16);
  std::array<uint8_t, 16> Bytes{};
  if constexpr (OV::Libimobiledevice::cReadsHostNetworkAddress) {
    std::memcpy(Bytes.data(), &AAddress, sizeof(AAddress));
  } else {
    // As Apple's usbmuxd sends it: length, family, port, address.
    Bytes[0] = sizeof(AAddress);
    Bytes[1] = AF_INET;
    std::memcpy(&Bytes[2], &AAddress.sin_port, 2);
    std::memcpy(&Bytes[4], &AAddress.sin_addr, 4);
  }
  return Bytes;
}

// A peer that went away must not end the test with SIGPIPE (macOS has no MSG_NOSIGNAL).
#ifdef MSG_NOSIGNAL
constexpr int cSendFlags = MSG_NOSIGNAL;
#else
constexpr int cSendFlags = 0;
#endif

// A socket no child of the test inherits; -1 when there is none.
int NewSocket(int AFamily) {
  const int Fd = ::socket(AFamily, SOCK_STREAM, 0);
  if (Fd >= 0) {
    ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    const int On = 1;
    ::setsockopt(Fd, SOL_SOCKET, SO_NOSIGPIPE, &On, sizeof(On));
#endif
  }
  return Fd;
}

uint32_t ReadLE(const uint8_t* AData) {
  return uint32_t(AData[0]) | uint32_t(AData[1]) << 8 | uint32_t(AData[2]) << 16 |
         uint32_t(AData[3]) << 24;
}

void WriteLE(uint8_t* AData, uint32_t AValue) {
  for (int I = 0; I < 4; ++I)
    AData[I] = static_cast<uint8_t>(AValue >> (8 * I));
}

bool ReadAll(int AFd, void* ABuffer, size_t ASize) {
  auto* At = static_cast<uint8_t*>(ABuffer);
  while (ASize > 0) {
    const ssize_t Count = ::recv(AFd, At, ASize, 0);
    if (Count < 0 && errno == EINTR)
      continue;
    if (Count <= 0)
      return false;
    At += Count;
    ASize -= static_cast<size_t>(Count);
  }
  return true;
}

bool WriteAll(int AFd, const std::string& AData) {
  size_t Done = 0;
  while (Done < AData.size()) {
    const ssize_t Count = ::send(AFd, AData.data() + Done, AData.size() - Done, cSendFlags);
    if (Count < 0 && errno == EINTR)
      continue;
    if (Count <= 0)
      return false;
    Done += static_cast<size_t>(Count);
  }
  return true;
}

// A property-list tree that frees itself.
class TPlist {
public:
  explicit TPlist(plist_t ANode = plist_new_dict()) : FNode(ANode) {}
  ~TPlist() {
    if (FNode)
      plist_free(FNode);
  }
  TPlist(const TPlist&) = delete;
  TPlist& operator=(const TPlist&) = delete;

  plist_t Get() const { return FNode; }
  // Hands the tree to a parent that frees it.
  plist_t Release() { return std::exchange(FNode, nullptr); }

  void Set(const char* AKey, plist_t AValue) { plist_dict_set_item(FNode, AKey, AValue); }
  void SetString(const char* AKey, const std::string& AValue) {
    Set(AKey, plist_new_string(AValue.c_str()));
  }
  void SetUInt(const char* AKey, uint64_t AValue) { Set(AKey, plist_new_uint(AValue)); }

  std::string String(const char* AKey) const {
    plist_t Node = FNode && plist_get_node_type(FNode) == PLIST_DICT
                       ? plist_dict_get_item(FNode, AKey)
                       : nullptr;
    if (!Node || plist_get_node_type(Node) != PLIST_STRING)
      return "";
    char* Text = nullptr;
    plist_get_string_val(Node, &Text);
    std::string Value = Text ? Text : "";
    free(Text);
    return Value;
  }
  uint64_t UInt(const char* AKey) const {
    plist_t Node = FNode && plist_get_node_type(FNode) == PLIST_DICT
                       ? plist_dict_get_item(FNode, AKey)
                       : nullptr;
    uint64_t Value = 0;
    if (Node && plist_get_node_type(Node) == PLIST_UINT)
      plist_get_uint_val(Node, &Value);
    return Value;
  }

  std::string ToXML() const {
    char* XML = nullptr;
    uint32_t Length = 0;
    plist_to_xml(FNode, &XML, &Length);
    std::string Text(XML ? XML : "", Length);
    free(XML);
    return Text;
  }

private:
  plist_t FNode;
};

std::string MuxMessage(uint32_t ATag, const std::string& APlist) {
  std::string Message(cHeaderSize, '\0');
  auto* Header = reinterpret_cast<uint8_t*>(Message.data());
  WriteLE(Header, static_cast<uint32_t>(cHeaderSize + APlist.size()));
  WriteLE(Header + 4, cPlistVersion);
  WriteLE(Header + 8, cPlistMessage);
  WriteLE(Header + 12, ATag);
  return Message + APlist;
}

std::string ResultPlist(uint64_t ANumber) {
  TPlist Result;
  Result.SetString("MessageType", "Result");
  Result.SetUInt("Number", ANumber);
  return Result.ToXML();
}

// Lockdown frames a property list with its length, a big-endian 32-bit word.
std::string LockdownFrame(const std::string& APlist) {
  const uint32_t Length = htonl(static_cast<uint32_t>(APlist.size()));
  return std::string(reinterpret_cast<const char*>(&Length), 4) + APlist;
}

} // namespace

struct TUsbmuxdStandin::TEntry {
  TScriptedDevice Device;
  OV::TDeviceLeg Leg = OV::TDeviceLeg::USB;
  uint32_t DeviceID = 0;
  // Network entries: where the device's lockdown listens, as a BSD socket address (its length,
  // its family, then the port and the address in network order), which is how usbmuxd hands it
  // on.
  int Listener = -1;
  std::array<uint8_t, 16> Address{};
};

struct TUsbmuxdStandin::TConnection {
  explicit TConnection(int AFd) : Fd(AFd) {}
  ~TConnection() { ::close(Fd); }
  int Fd;
  std::mutex WriteLock;
  bool Listening = false;

  bool Send(const std::string& AData) {
    std::lock_guard Guard(WriteLock);
    return WriteAll(Fd, AData);
  }
};

TUsbmuxdStandin::TUsbmuxdStandin() {
  std::string Template = (fs::temp_directory_path() / "tavro-usbmuxd-XXXXXX").string();
  if (!mkdtemp(Template.data()))
    throw std::runtime_error("no folder for the usbmuxd stand-in");
  FFolder = Template;
  FPath = FFolder + "/usbmuxd";
  FListener = NewSocket(AF_UNIX);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::strncpy(Address.sun_path, FPath.c_str(), sizeof(Address.sun_path) - 1);
  if (FListener < 0 ||
      ::bind(FListener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
      ::listen(FListener, 16) != 0)
    throw std::runtime_error("the usbmuxd stand-in cannot listen on " + FPath);
  FAcceptor = std::thread([this] { Accept(FListener, nullptr); });
}

TUsbmuxdStandin::~TUsbmuxdStandin() {
  FStopping = true;
  ::shutdown(FListener, SHUT_RDWR);
  FAcceptor.join();
  ::close(FListener);
  std::vector<std::thread> Threads;
  {
    std::lock_guard Guard(FLock);
    for (const auto& Connection : FConnections)
      ::shutdown(Connection->Fd, SHUT_RDWR);
    for (const auto& Entry : FEntries)
      if (Entry->Listener >= 0)
        ::shutdown(Entry->Listener, SHUT_RDWR);
    Threads = std::move(FThreads);
  }
  for (std::thread& Thread : Threads)
    Thread.join();
  for (const auto& List : {FEntries, FRetired})
    for (const auto& Entry : List)
      if (Entry->Listener >= 0)
        ::close(Entry->Listener);
  std::error_code Ec;
  fs::remove_all(FFolder, Ec);
}

std::string TUsbmuxdStandin::SocketAddress() const {
  return "UNIX:" + FPath;
}

void TUsbmuxdStandin::StartThread(std::function<void()> ABody) {
  std::lock_guard Guard(FLock);
  FThreads.emplace_back(std::move(ABody));
}

void TUsbmuxdStandin::Accept(int AListener, std::shared_ptr<TEntry> ANetworkEntry) {
  for (;;) {
    const int Fd = ::accept(AListener, nullptr, nullptr);
    if (Fd >= 0)
      ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
    if (Fd < 0 && errno == EINTR)
      continue;
    if (Fd < 0 || FStopping) {
      if (Fd >= 0)
        ::close(Fd);
      return;
    }
    auto Connection = std::make_shared<TConnection>(Fd);
    {
      std::lock_guard Guard(FLock);
      FConnections.push_back(Connection);
    }
    if (ANetworkEntry)
      StartThread([this, Connection, ANetworkEntry] {
        ServeLockdown(*Connection, *ANetworkEntry, "network");
      });
    else
      StartThread([this, Connection] { Serve(Connection); });
  }
}

std::string TUsbmuxdStandin::AttachedMessage(const TEntry& AEntry) const {
  TPlist Properties;
  Properties.SetUInt("DeviceID", AEntry.DeviceID);
  Properties.SetString("SerialNumber", AEntry.Device.UDID);
  if (AEntry.Leg == OV::TDeviceLeg::USB) {
    Properties.SetString("ConnectionType", "USB");
    Properties.SetUInt("ConnectionSpeed", 480000000);
    Properties.SetUInt("LocationID", 0x14100000 + AEntry.DeviceID);
    Properties.SetUInt("ProductID", 0x12a8);
    Properties.SetString("USBSerialNumber", AEntry.Device.UDID);
  } else {
    Properties.SetString("ConnectionType", "Network");
    Properties.SetString("EscapedFullServiceName",
                         "aa:bb:cc:dd:ee:" + std::to_string(AEntry.DeviceID % 100) +
                             "@fe80::1._apple-mobdev2._tcp.local.");
    Properties.SetUInt("InterfaceIndex", 2);
    Properties.Set("NetworkAddress",
                   OV::Libplist::NewData(AEntry.Address.data(), AEntry.Address.size()));
  }
  TPlist Message;
  Message.SetString("MessageType", "Attached");
  Message.SetUInt("DeviceID", AEntry.DeviceID);
  Message.Set("Properties", Properties.Release());
  return Message.ToXML();
}

void TUsbmuxdStandin::Broadcast(const std::string& APlist) {
  std::vector<std::shared_ptr<TConnection>> Listeners;
  {
    std::lock_guard Guard(FLock);
    for (const auto& Connection : FConnections)
      if (Connection->Listening)
        Listeners.push_back(Connection);
  }
  for (const auto& Listener : Listeners)
    Listener->Send(MuxMessage(0, APlist));
}

bool TUsbmuxdStandin::Attach(const TScriptedDevice& ADevice, OV::TDeviceLeg ALeg) {
  auto Entry = std::make_shared<TEntry>();
  Entry->Device = ADevice;
  Entry->Leg = ALeg;
  if (ALeg == OV::TDeviceLeg::Network) {
    // A loopback address of the device's own, so that its lockdown port is free for it.
    std::mt19937 Random(std::random_device{}());
    for (int Attempt = 0; Attempt < 50 && Entry->Listener < 0; ++Attempt) {
      sockaddr_in Address{};
      Address.sin_family = AF_INET;
      Address.sin_port = htons(cLockdownPort);
      Address.sin_addr.s_addr =
          htonl((127u << 24) | (38u << 16) | (1 + Random() % 250) << 8 | (1 + Random() % 250));
      const int Fd = NewSocket(AF_INET);
      if (Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
          ::listen(Fd, 8) == 0) {
        Entry->Listener = Fd;
        Entry->Address = NetworkAddress(Address);
      } else if (Fd >= 0) {
        ::close(Fd);
      }
    }
    if (Entry->Listener < 0)
      return false;
  }
  std::string Message;
  {
    std::lock_guard Guard(FLock);
    Entry->DeviceID = FNextDeviceID++;
    FEntries.push_back(Entry);
    Message = AttachedMessage(*Entry);
  }
  if (Entry->Listener >= 0)
    StartThread([this, Entry] { Accept(Entry->Listener, Entry); });
  Broadcast(Message);
  return true;
}

void TUsbmuxdStandin::Detach(const std::string& AUDID, OV::TDeviceLeg ALeg) {
  std::shared_ptr<TEntry> Entry;
  {
    std::lock_guard Guard(FLock);
    const auto It = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& AEntry) {
      return AEntry->Device.UDID == AUDID && AEntry->Leg == ALeg;
    });
    if (It == FEntries.end())
      return;
    Entry = *It;
    FEntries.erase(It);
    // Its accept thread ends; the destructor closes the socket after joining it.
    if (Entry->Listener >= 0) {
      ::shutdown(Entry->Listener, SHUT_RDWR);
      FRetired.push_back(Entry);
    }
  }
  TPlist Message;
  Message.SetString("MessageType", "Detached");
  Message.SetUInt("DeviceID", Entry->DeviceID);
  Broadcast(Message.ToXML());
}

size_t TUsbmuxdStandin::ListenerCount() const {
  std::lock_guard Guard(FLock);
  return static_cast<size_t>(std::count_if(FConnections.begin(), FConnections.end(),
                                           [](const auto& A) { return A->Listening; }));
}

bool TUsbmuxdStandin::WaitForValueReads(const std::string& AKey, size_t ACount) {
  std::unique_lock Guard(FLock);
  return FChanged.wait_for(Guard, std::chrono::seconds(20), [&] {
    return static_cast<size_t>(
               std::count_if(FRequests.begin(), FRequests.end(), [&](const auto& A) {
                 return A.size() > AKey.size() + 9 &&
                        A.compare(A.size() - AKey.size() - 9, std::string::npos,
                                  "GetValue " + AKey) == 0;
               })) >= ACount;
  });
}

std::vector<std::string> TUsbmuxdStandin::LockdownRequests() const {
  std::lock_guard Guard(FLock);
  return FRequests;
}

void TUsbmuxdStandin::Serve(std::shared_ptr<TConnection> AConnection) {
  while (!FStopping) {
    uint8_t Header[cHeaderSize];
    if (!ReadAll(AConnection->Fd, Header, sizeof(Header)))
      break;
    const uint32_t Length = ReadLE(Header);
    const uint32_t Tag = ReadLE(Header + 12);
    if (Length < cHeaderSize || Length > cMaxMessage)
      break;
    std::string Payload(Length - cHeaderSize, '\0');
    if (!ReadAll(AConnection->Fd, Payload.data(), Payload.size()))
      break;
    const TPlist Request(OV::Libplist::FromMemory(Payload));
    const std::string Type = Request.String("MessageType");
    if (Type == "ListDevices") {
      TPlist List;
      plist_t Devices = plist_new_array();
      {
        std::lock_guard Guard(FLock);
        for (const auto& Entry : FEntries)
          if (Entry)
            plist_array_append_item(Devices, OV::Libplist::FromMemory(AttachedMessage(*Entry)));
      }
      List.Set("DeviceList", Devices);
      AConnection->Send(MuxMessage(Tag, List.ToXML()));
    } else if (Type == "Listen") {
      std::vector<std::string> Present;
      std::lock_guard Writing(AConnection->WriteLock);
      {
        std::lock_guard Guard(FLock);
        AConnection->Listening = true;
        for (const auto& Entry : FEntries)
          if (Entry)
            Present.push_back(AttachedMessage(*Entry));
      }
      WriteAll(AConnection->Fd, MuxMessage(Tag, ResultPlist(cResultOK)));
      for (const std::string& Message : Present)
        WriteAll(AConnection->Fd, MuxMessage(0, Message));
    } else if (Type == "ReadBUID") {
      TPlist Answer;
      Answer.SetString("BUID", "5A0F3C4E-0000-4000-8000-00000000B01D");
      AConnection->Send(MuxMessage(Tag, Answer.ToXML()));
    } else if (Type == "ReadPairRecord") {
      AConnection->Send(MuxMessage(Tag, ResultPlist(cResultBadDevice)));
    } else if (Type == "SavePairRecord" || Type == "DeletePairRecord") {
      AConnection->Send(MuxMessage(Tag, ResultPlist(cResultOK)));
    } else if (Type == "Connect") {
      std::shared_ptr<TEntry> Target;
      {
        std::lock_guard Guard(FLock);
        for (const auto& Entry : FEntries)
          if (Entry->DeviceID == Request.UInt("DeviceID") && Entry->Leg == OV::TDeviceLeg::USB)
            Target = Entry;
      }
      // The port travels in network order.
      const bool Lockdown =
          ntohs(static_cast<uint16_t>(Request.UInt("PortNumber"))) == cLockdownPort;
      if (!Target || !Lockdown) {
        AConnection->Send(
            MuxMessage(Tag, ResultPlist(Target ? cResultConnectionRefused : cResultBadDevice)));
        continue;
      }
      AConnection->Send(MuxMessage(Tag, ResultPlist(cResultOK)));
      // From here on the connection is the device's lockdown service.
      ServeLockdown(*AConnection, *Target, "usb");
      break;
    } else {
      AConnection->Send(MuxMessage(Tag, ResultPlist(cResultBadCommand)));
    }
  }
  std::lock_guard Guard(FLock);
  AConnection->Listening = false;
}

void TUsbmuxdStandin::ServeLockdown(TConnection& AConnection, const TEntry& AEntry,
                                    const char* ALeg) {
  while (!FStopping) {
    uint32_t Length = 0;
    if (!ReadAll(AConnection.Fd, &Length, 4))
      return;
    Length = ntohl(Length);
    if (Length == 0 || Length > cMaxMessage)
      return;
    std::string Payload(Length, '\0');
    if (!ReadAll(AConnection.Fd, Payload.data(), Payload.size()))
      return;
    const TPlist Request(OV::Libplist::FromMemory(Payload));
    const std::string Name = Request.String("Request");
    const std::string Key = Request.String("Key");
    {
      std::lock_guard Guard(FLock);
      FRequests.push_back(std::string(ALeg) + " " + AEntry.Device.UDID + " " + Name +
                          (Name == "GetValue" ? " " + Key : ""));
      FChanged.notify_all();
    }
    TPlist Answer;
    Answer.SetString("Request", Name);
    if (Name == "QueryType") {
      Answer.SetString("Type", "com.apple.mobile.lockdown");
    } else if (Name == "GetValue") {
      const auto Value = AEntry.Device.Values.find(Key);
      if (!Request.String("Domain").empty() || Value == AEntry.Device.Values.end()) {
        Answer.SetString("Error", "MissingValue");
      } else {
        Answer.SetString("Key", Key);
        Answer.SetString("Value", Value->second);
      }
    } else if (Name == "Goodbye") {
      Answer.SetString("Result", "Success");
      AConnection.Send(LockdownFrame(Answer.ToXML()));
      return;
    } else if (Name == "Pair") {
      // Not trusted yet: the device shows its question and waits for the user.
      Answer.SetString("Error", "PairingDialogResponsePending");
    } else {
      Answer.SetString("Error", "InvalidRequest");
    }
    if (!AConnection.Send(LockdownFrame(Answer.ToXML())))
      return;
  }
}

} // namespace Tavro::Test
