#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>
#include <memory>

// Every test program starts in a home folder of its own, so that nothing reaches the real one
// even when a test forgets its own TTempHome.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const auto Home = std::make_unique<Tavro::Test::TTempHome>();
  return RUN_ALL_TESTS();
}
