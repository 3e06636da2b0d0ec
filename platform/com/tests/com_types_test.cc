/*
 * Checks that a Guid survives the trip to braced registry text and back, that malformed text gives
 * no value, and that the sign of an HRESULT decides success.
 */
#include "platform/com/com_types.h"

#include <gtest/gtest.h>

namespace platform::com {
namespace {

TEST(RegistryForm, WritesUpperCaseWithBracesAndReadsBack) {
  const Guid g{0xEB7F4A8B, 0x19E2, 0x4978, {0x8E, 0x69, 0x9E, 0xFC, 0x75, 0x64, 0xAA, 0x38}};
  EXPECT_EQ(RegistryForm(g), "{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}");
  EXPECT_EQ(ParseRegistryForm("{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}"), g);
  EXPECT_EQ(ParseRegistryForm("{eb7f4a8b-19e2-4978-8e69-9efc7564aa38}"), g);
  EXPECT_EQ(RegistryForm(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
}

TEST(RegistryForm, RefusesMalformedText) {
  // In order: empty, no braces, one digit short, a non-hex G, a plus for the first dash, and a
  // character after the closing brace.
  for (const char* text :
       {"", "EB7F4A8B-19E2-4978-8E69-9EFC7564AA38", "{EB7F4A8B-19E2-4978-8E69-9EFC7564AA3}",
        "{EB7F4A8B-19E2-4978-8E69-9EFC7564AA3G}", "{EB7F4A8B+19E2-4978-8E69-9EFC7564AA38}",
        "{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}x"}) {
    EXPECT_FALSE(ParseRegistryForm(text).has_value()) << text;
  }
}

TEST(ComResults, NegativeMeansFailure) {
  EXPECT_TRUE(SUCCEEDED(S_OK));
  // S_FALSE is 1, not negative, so it counts as success.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(FAILED(REGDB_E_CLASSNOTREG));
  static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4 && sizeof(LONG) == 4);
}

}  // namespace
}  // namespace platform::com
