/*
 * Checks JsonArray's text: empty, with a quote to escape, and with mixed items.
 */
#include "cmd/json_output.h"

#include <gtest/gtest.h>

namespace ork::cmd {
namespace {

TEST(JsonArrayTest, ItemsInOrderSeparatedOnce) {
  EXPECT_EQ(JsonArray().str(), "[]");
  EXPECT_EQ(JsonArray().String("a\"b").str(), R"(["a\"b"])");
  // The empty object last must still get its comma and appear as {}.
  EXPECT_EQ(JsonArray()
                .String("x")
                .Raw("3")
                .Object(JsonObject().String("path", "p").Int("n", 1))
                .Object(JsonObject())
                .str(),
            R"(["x",3,{"path":"p","n":1},{}])");
}

}  // namespace
}  // namespace ork::cmd
