#pragma once

#include "NB.Core.h"
#include "NB.StandaloneServer.h"
#include "OV.Json.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tavro::Test {

// The real listener on a port the system chooses, serving the process-wide router; switched off
// (waiting for open connections) when the object goes.
class TTestListener {
public:
  TTestListener();
  ~TTestListener();
  TTestListener(const TTestListener&) = delete;
  TTestListener& operator=(const TTestListener&) = delete;

  int Port() const { return FPort; }
  NB::TNimboStandaloneServer& Server() { return FServer; }
  // A keep-alive client for this listener, for use on one thread.
  std::unique_ptr<httplib::Client> NewClient() const;

private:
  NB::TNimboStandaloneServer FServer;
  int FPort = 0;
};

// A request made by hand, for the router without a listener.
struct TFakeWebRequest : NB::TWebRequest {
  std::string FMethod = "GET";
  std::string FPath = "/";
  std::string FRemoteAddr = "10.1.2.3";
  std::string FHost = "host:1";
  std::string FContentType;
  std::string FContent;

  const std::string& Method() const override { return FMethod; }
  const std::string& PathInfo() const override { return FPath; }
  std::string Query() const override { return ""; }
  const std::string& RemoteAddr() const override { return FRemoteAddr; }
  std::string Host() const override { return FHost; }
  std::string ContentType() const override { return FContentType; }
  const std::string& Content() const override { return FContent; }
  std::string GetFieldByName(const std::string&) const override { return ""; }
};

// A test fixture with the real listener and a keep-alive client. Fixtures register their routes
// and then call StartListener in their SetUp; the client goes before the listener.
class TListenerTest : public ::testing::Test {
protected:
  void StartListener();
  void TearDown() override;

  std::unique_ptr<TTestListener> Listener;
  std::unique_ptr<httplib::Client> Client;
};

// One answer read off the wire.
struct TRawResponse {
  int Status = 0;
  httplib::Headers Headers;
  std::string Body;

  std::string Header(const std::string& AName) const;
};

// Sends ARequest to the loopback port byte for byte and reads one answer (without a body when
// AExpectBody is false, as for HEAD). Status 0 when nothing could be read. ASent, when given,
// receives how much of ARequest the listener took before it closed the connection.
TRawResponse SendRaw(int APort, const std::string& ARequest, bool AExpectBody = true,
                     size_t* ASent = nullptr);
// SendRaw over a connection from local IPv4 address AFrom to ATo (both of this machine, such as
// 127.0.0.2 and 127.0.0.1), as a client elsewhere on the network would connect.
TRawResponse SendRawFrom(const std::string& AFrom, const std::string& ATo, int APort,
                         const std::string& ARequest, size_t* ASent = nullptr);
// Sends ARequests (one or more, back to back) and reads answers until the listener closes the
// connection or goes quiet.
std::vector<TRawResponse> SendRawAll(int APort, const std::string& ARequests);

// The JSON of an answer, which must come with AStatus (and, for 200, as application/json);
// a failed check is recorded and a discarded value returned.
OV::TJSON GetJSON(httplib::Client& AClient, const std::string& APath, int AStatus = 200);
OV::TJSON PostJSON(httplib::Client& AClient, const std::string& APath, const std::string& ABody,
                   int AStatus = 200);

// A TCP port that was free a moment ago.
int FreePort();

// A listening socket on every IPv4 address, which keeps APort from the service while it lives.
class TPortBlocker {
public:
  explicit TPortBlocker(int APort);
  ~TPortBlocker();
  TPortBlocker(const TPortBlocker&) = delete;
  TPortBlocker& operator=(const TPortBlocker&) = delete;
  bool Bound() const { return FBound; }

private:
  int FHandle;
  bool FBound = false;
};

// Collects the router's lines and the application log's lines, for the life of the process.
class TLogCapture {
public:
  static TLogCapture& Instance();
  void Add(const std::string& ALine);
  void Clear();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& ALine) const;

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

// Connect TLogCapture to the application log and to the router, each once.
void CaptureApplicationLog();
void CaptureRouterLog();

} // namespace Tavro::Test
