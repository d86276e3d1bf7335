#pragma once

#include "Tavro.Core.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace Tavro::Test {

// The service core in a home of its own, with the application object and the router the service
// sets up, and the application log recorded; the core goes before the home.
class TCoreFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Creates the core, records its state changes in Events and lets the event loop reach its
  // first idle moment.
  void CreateCoreAndIdle();

  TTempHome Home;
  std::shared_ptr<TLogRecorder> Capture;
  std::shared_ptr<TCore> Core;
  std::vector<bool> Events;
};

} // namespace Tavro::Test
