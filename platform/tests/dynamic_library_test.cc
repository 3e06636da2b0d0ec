/*
 * Opens the system maths library at run time, calls a function found by name, and checks that
 * failed opens and lookups are reported through return values.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DynamicLibraryTest, LoadsSystemLibraryAndResolvesSymbol) {
  DynamicLibrary lib;
  ASSERT_TRUE(lib.Open("libm.so.6")) << lib.Error();
  // A lookup by name cannot check the signature, so the type given here must match the real cos.
  auto cos_fn = lib.Function<double (*)(double)>("cos");
  ASSERT_NE(cos_fn, nullptr);
  EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
  EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
  EXPECT_EQ(lib.Symbol(nullptr), nullptr);
}

TEST(DynamicLibraryTest, MissingFileFailsWithErrorAndMoveTransfersOwnership) {
  DynamicLibrary missing;
  EXPECT_FALSE(missing.Open("/nonexistent/libnothing.so"));
  EXPECT_FALSE(missing.Error().empty());
  EXPECT_EQ(missing.Symbol("x"), nullptr);

  DynamicLibrary a;
  ASSERT_TRUE(a.Open("libm.so.6"));
  DynamicLibrary b = std::move(a);
  EXPECT_FALSE(a.IsOpen());
  EXPECT_TRUE(b.IsOpen());
}

}  // namespace
}  // namespace platform
