#pragma once

#include "Tavro.PAServerRunner.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Tavro::Test {

// Records what the windows ask of the PAServer runner; installed as the process-wide runner while
// it lives.
class TFakePAServerRunner : public IPAServerRunner {
public:
  bool CheckServer(const TPAServer& AServer) override {
    Checks.push_back(AServer.AppPath);
    return true;
  }
  bool RequestPermission() override {
    ++PermissionRequests;
    return Permission;
  }
  std::string PermissionRefusal() override { return Permission ? std::string() : Refusal; }
  std::string RunServer(const std::string& AAppPath, int APort) override {
    Runs.emplace_back(AAppPath, APort);
    return RunError;
  }
  bool IsServerRunning(const TPAServer& AServer) override {
    return std::find(Running.begin(), Running.end(), AServer.AppPath) != Running.end();
  }

  bool Permission = true;
  // Why permission was refused, as the system's answer reads.
  std::string Refusal;
  // What RunServer answers: empty for a started server, else why it could not start.
  std::string RunError;
  // The installations that run already.
  std::vector<std::string> Running;
  int PermissionRequests = 0;
  std::vector<std::string> Checks;
  std::vector<std::pair<std::string, int>> Runs;
};

// Makes a TFakePAServerRunner the process-wide runner while the object lives.
class TFakePAServerRunnerScope {
public:
  TFakePAServerRunnerScope() { SetPAServerRunner(Runner); }
  ~TFakePAServerRunnerScope() { SetPAServerRunner(nullptr); }
  TFakePAServerRunnerScope(const TFakePAServerRunnerScope&) = delete;
  TFakePAServerRunnerScope& operator=(const TFakePAServerRunnerScope&) = delete;

  TFakePAServerRunner& operator*() const { return *Runner; }
  TFakePAServerRunner* operator->() const { return Runner.get(); }

private:
  std::shared_ptr<TFakePAServerRunner> Runner = std::make_shared<TFakePAServerRunner>();
};

} // namespace Tavro::Test
