#include "utils/result.hpp"

#include <gtest/gtest.h>

namespace vantreel {
namespace {

TEST(Result, CarriesValueOrError) {
  Result<int> good = 3;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  Result<int> bad = make_error("boom");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "boom");
  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = make_error("x");
  EXPECT_EQ(failed.error(), "x");
}

}  // namespace
}  // namespace vantreel
