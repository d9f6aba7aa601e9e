// The delete guard by table: what a limit text means, which one is in
// force, and when a plan is refused.
#include "transfer/delete_guard.h"

#include <gtest/gtest.h>

namespace ork::transfer {
namespace {

// Each row must either parse to a limit equal in both value and percent flag, or fail. "100%" and
// "101%" stand on the two sides of the largest percentage, and the rows with a sign, a space, a
// point or a second "%" must fail as a whole instead of being read up to the odd character.
TEST(DeleteGuardTest, ParseDeleteLimit) {
  struct Case {
    const char* text;
    std::optional<DeleteLimit> want;  // none: malformed
  };
  // "007" is 7, as leading zeros do not change the base. The long row of nines is made of digits
  // only but is more than int64_t holds, so it meets the range check and not the syntax one.
  const Case cases[] = {
      {"0", DeleteLimit{0, false}},
      {"25", DeleteLimit{25, false}},
      {"007", DeleteLimit{7, false}},
      {"10%", DeleteLimit{10, true}},
      {"0%", DeleteLimit{0, true}},
      {"100%", DeleteLimit{100, true}},
      {"101%", std::nullopt},
      {"", std::nullopt},
      {"%", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"10%%", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDeleteLimit(c.text);
    // ASSERT, because the comparison below dereferences c.want, which must not be empty there.
    ASSERT_EQ(static_cast<bool>(got), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got.error().Text().empty());
    }
  }
}

// A success can hold an empty optional, meaning that no limit is in force; the first two rows
// expect that for an unset and for an empty variable. It is not the same as the error of the last
// row.
TEST(DeleteGuardTest, TheOptionWinsOverTheVariable) {
  struct Case {
    std::optional<std::string> option;
    const char* variable;
    std::optional<DeleteLimit> want;
    std::string error;
  };
  // In the last row the raw escape byte has to come back as the four characters \x1b, so that the
  // message cannot send a control code to the terminal.
  const Case cases[] = {
      {std::nullopt, nullptr, std::nullopt, ""},
      {std::nullopt, "", std::nullopt, ""},
      {std::nullopt, "5", DeleteLimit{5, false}, ""},
      {"100%", "5", DeleteLimit{100, true}, ""},  // lifts the variable's limit
      {"0", "50%", DeleteLimit{0, false}, ""},
      {"0", "junk", DeleteLimit{0, false}, ""},  // the variable is not read
      {std::nullopt, "ten\x1b", std::nullopt,
       "Error! ORK_MAX_DELETE=\"ten\\x1b\": want a whole number of entries, or a percentage "
       "such as 10%"},
  };
  for (const Case& c : cases) {
    // The null variable is replaced first, since adding a null char pointer to a std::string is
    // undefined.
    SCOPED_TRACE(c.option.value_or("(none)") + " / " + (c.variable ? c.variable : "(unset)"));
    auto got = EffectiveDeleteLimit(c.option, c.variable);
    // A row with an error text expects a failure with exactly that text; its `want` is not looked
    // at.
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// The limit itself passes and one more is refused. For percentages the rounding decides: 10 % of
// 20 is 2, so two deletions pass, while 99 % of 1 is 0.99, cut to 0, and the only entry has to
// stay.
TEST(DeleteGuardTest, Refusal) {
  struct Case {
    size_t deletes;
    size_t listed;
    std::optional<DeleteLimit> limit;
    const char* want;  // null: allowed
  };
  const Case cases[] = {
      {1000, 1000, std::nullopt, nullptr},
      {3, 10, DeleteLimit{3, false}, nullptr},  // at the limit
      {4, 10, DeleteLimit{3, false},
       "Error! Refusing to delete 4 of 10 entries (limit 3); nothing was changed"},
      {0, 10, DeleteLimit{0, false}, nullptr},
      {1, 10, DeleteLimit{0, false},
       "Error! Refusing to delete 1 of 10 entries (limit 0); nothing was changed"},
      {2, 19, DeleteLimit{10, true},  // 10 % of 19 rounds down to 1
       "Error! Refusing to delete 2 of 19 entries (limit 1); nothing was changed"},
      {2, 20, DeleteLimit{10, true}, nullptr},
      {7, 7, DeleteLimit{100, true}, nullptr},
      {1, 1, DeleteLimit{99, true},
       "Error! Refusing to delete 1 of 1 entries (limit 0); nothing was changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.deletes) + " of " + std::to_string(c.listed));
    auto got = DeleteRefusal(c.deletes, c.listed, c.limit);
    // "(allowed)" takes the place of no refusal on both sides, so one comparison serves both kinds
    // of row. The left side is a std::string, so the characters are compared and not the pointers.
    EXPECT_EQ(got.value_or("(allowed)"), c.want ? c.want : "(allowed)");
  }
}

// A run whose other side is empty deletes everything: refused unless a
// limit was given, whatever the limit.
TEST(DeleteGuardTest, EmptySideRefusal) {
  struct Case {
    size_t deletes;
    size_t kept;
    DeleteSide side;
    std::optional<DeleteLimit> limit;
    const char* want;  // null: allowed
  };
  // The row with a limit of 0 passes here although nothing may be deleted: DeleteRefusal is the
  // one to refuse those 5 deletions.
  const Case cases[] = {
      {5, 0, DeleteSide::kEntries, std::nullopt,
       "Error! Refusing to delete all 5 entries: the folder has nothing to keep; give "
       "--max-delete 5 to allow it; nothing was changed"},
      {1, 0, DeleteSide::kEntries, std::nullopt,
       "Error! Refusing to delete all 1 entry: the folder has nothing to keep; give "
       "--max-delete 1 to allow it; nothing was changed"},
      {3, 0, DeleteSide::kLocalFiles, std::nullopt,
       "Error! Refusing to delete all 3 local files: the listing has nothing to keep; give "
       "--max-delete 3 to allow it; nothing was changed"},
      {1, 0, DeleteSide::kLocalFiles, std::nullopt,
       "Error! Refusing to delete all 1 local file: the listing has nothing to keep; give "
       "--max-delete 1 to allow it; nothing was changed"},
      {5, 1, DeleteSide::kEntries, std::nullopt, nullptr},           // something is kept
      {0, 0, DeleteSide::kLocalFiles, std::nullopt, nullptr},        // nothing to delete
      {5, 0, DeleteSide::kEntries, DeleteLimit{0, false}, nullptr},  // the limit decides
      {5, 0, DeleteSide::kLocalFiles, DeleteLimit{100, true}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.deletes) + " deleted, " + std::to_string(c.kept) + " kept");
    auto got = EmptySideRefusal(c.deletes, c.kept, c.side, c.limit);
    EXPECT_EQ(got.value_or("(allowed)"), c.want ? c.want : "(allowed)");
  }
}

}  // namespace
}  // namespace ork::transfer
