#include "Tavro.ToolRunner.h"

#include <gtest/gtest.h>
#include <string>

using namespace Tavro;

namespace {

constexpr const char* cMasked = "*******************";

TEST(TToolRunner, PlainTokensAndMasking) {
  for (const std::string Token : {"TEAM123", "a.b-c_d", "2efe2717-52ef-43a5", ""})
    EXPECT_TRUE(TToolRunner::IsPlainToken(Token)) << Token;
  for (const std::string Token : {"a b", "a\"b", "a;b", "$(x)", "a\nb", "Müller", "--x=1 y"})
    EXPECT_FALSE(TToolRunner::IsPlainToken(Token)) << Token;
  EXPECT_EQ(TToolRunner::MaskSecret("pw and pw", "pw"), std::string(cMasked) + " and " + cMasked);
  EXPECT_EQ(TToolRunner::MaskSecret("text", ""), "text");
}

} // namespace
