#include "transfer/plan_rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "util/writer.h"

namespace ork::transfer {
namespace {

// The text written so far, the array writer's line breaks left out.
std::string Written(const StringWriter& out) {
  std::string text = out.str();
  std::erase(text, '\n');
  return text;
}

// Rows come out in the plan's order whatever order the jobs end in, each as
// soon as the jobs before it have decided; jobs without a row leave none.
TEST(PlanRows, PlanOrderAsSoonAsDecided) {
  auto out = std::make_shared<StringWriter>();
  JsonArrayWriter array(out, "{\"plan\":", "}\n");
  PlanRows rows(array);
  rows.Decided(1, "update", "b");
  EXPECT_EQ(Written(*out), "") << "job 0 has not decided";
  rows.Decided(0, "add", "a\"q");
  EXPECT_EQ(Written(*out),
            R"({"plan":[{"action":"add","path":"a\"q"},{"action":"update","path":"b"})");
  rows.Decided(3, "delete", "d");
  rows.Decided(2, "", "unchanged");
  rows.Decided(5, "delete", "f");  // job 4 never ran
  rows.Finish();
  ASSERT_FALSE(array.End());
  EXPECT_EQ(Written(*out),
            R"({"plan":[{"action":"add","path":"a\"q"},{"action":"update","path":"b"},)"
            R"({"action":"delete","path":"d"},{"action":"delete","path":"f"}]})");
}

TEST(PlanRows, NoRowsIsAnEmptyPlan) {
  auto out = std::make_shared<StringWriter>();
  JsonArrayWriter array(out, "{\"plan\":", "}\n");
  PlanRows rows(array);
  rows.Decided(0, "", "x");
  rows.Finish();
  ASSERT_FALSE(array.End());
  EXPECT_EQ(Written(*out), "{\"plan\":[]}");
}

}  // namespace
}  // namespace ork::transfer
