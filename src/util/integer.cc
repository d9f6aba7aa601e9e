/*
 * Strips optional blanks, a sign and a base prefix, in that order, then requires every remaining
 * character to be a digit of the chosen base. The magnitude is built unsigned and compared with
 * the signed limit only after the last character, so a bad character late in the text still wins
 * over an overflow.
 */
#include "util/integer.h"

#include <limits>

namespace ork {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of a digit in bases up to 36; 36 or more for anything else.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'z') return static_cast<unsigned>(lower - 'a') + 10;
  return 36;
}

}  // namespace

ParsedInteger ReadInt64(std::string_view text, IntegerForms forms) {
  auto fail = [](IntegerProblem problem) { return ParsedInteger{0, problem}; };
  if (forms.leading_blanks) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  }
  bool negative = false;
  if (!text.empty() && ((forms.plus && text[0] == '+') || (forms.minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return fail(IntegerProblem::kSyntax);
  unsigned base = 10;
  if (forms.base_prefixes && text.size() >= 2 && text[0] == '0') {
    const char prefix = static_cast<char>(text[1] | 0x20);
    // "0x1F" drops two characters and reads 1F in base 16; "017" drops only the zero and gives 15.
    // A lone "0" stays decimal.
    base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 8;
    text.remove_prefix(prefix == 'x' || prefix == 'o' || prefix == 'b' ? 2 : 1);
    if (text.empty()) return fail(IntegerProblem::kSyntax);
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : text) {
    const unsigned digit = DigitValue(c);
    if (digit >= base) return fail(IntegerProblem::kSyntax);
    // Tests for overflow without wrapping: in base 10, v = 1844674407370955161 accepts a 5 but not
    // a 6.
    if (overflow || v > (kMax - digit) / base) {
      overflow = true;
    } else {
      v = v * base + digit;
    }
  }
  if (overflow || v > limit) return fail(IntegerProblem::kRange);
  if (!negative) return {static_cast<int64_t>(v), IntegerProblem::kNone};
  // 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  if (v == uint64_t{1} << 63) return {std::numeric_limits<int64_t>::min(), IntegerProblem::kNone};
  return {-static_cast<int64_t>(v), IntegerProblem::kNone};
}

}  // namespace ork
