/*
 * Checks empty, wrapped and typed errors, and that a Result reports either its value or its error.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace ork {
namespace {

struct CodedError : ErrorValue {
  explicit CodedError(int c) : code(c) {}
  std::string Error() const override { return "code " + std::to_string(code); }
  int code;
};

TEST(Error, EmptyIsSuccessAndPrintsNil) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Text(), "<nil>");
  EXPECT_EQ(e.As<CodedError>(), nullptr);
}

TEST(Error, WrapKeepsCauseReachable) {
  Error cause = Error::Make<CodedError>(7);
  Error wrapped = Wrap(cause, "reading page: ");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped.Text(), "reading page: code 7");
  // As tries the wrapper first, which is no CodedError, then follows Unwrap to the cause.
  ASSERT_NE(wrapped.As<CodedError>(), nullptr);
  EXPECT_EQ(wrapped.As<CodedError>()->code, 7);
  // Wrapping an empty error must not turn success into a failure.
  EXPECT_FALSE(Wrap(Error(), "x"));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good(3);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  Result<int> bad(Error::New("boom"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "boom");
}

}  // namespace
}  // namespace ork
