#include "OV.Json.h"

#include <gtest/gtest.h>

using OV::TJSON;
using OV::TJSONHelper;

TEST(TJSONHelperTest, PlaceholderCompiles) {
  EXPECT_EQ(TJSONHelper::ToJSON(TJSON::object()), "{}");
}
