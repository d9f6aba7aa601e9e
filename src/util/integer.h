// Whole integers read from text: one reader, each caller naming the forms
// it takes and keeping its own messages.
#pragma once

#include <cstdint>
#include <string_view>

namespace ork {

/// The forms a text may take besides decimal digits.
struct IntegerForms {
  bool plus = false;            ///< a leading "+"
  bool minus = true;            ///< a leading "-"
  bool leading_blanks = false;  ///< white space before the sign or the digits
  bool base_prefixes = false;   ///< "0x", "0o", "0b", and a leading "0" for octal
};

enum class IntegerProblem {
  kNone,
  kSyntax,  ///< not a number of the forms asked for
  kRange,   ///< a number, but not one that fits in 64 signed bits
};

struct ParsedInteger {
  int64_t value = 0;
  IntegerProblem problem = IntegerProblem::kNone;
  explicit operator bool() const { return problem == IntegerProblem::kNone; }
};

/// All of `text` as a signed 64-bit integer. A text that is not a number
/// is a syntax problem even when its digits so far would not fit.
ParsedInteger ReadInt64(std::string_view text, IntegerForms forms = {});

}  // namespace ork
