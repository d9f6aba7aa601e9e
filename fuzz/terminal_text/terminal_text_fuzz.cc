// The escaper for outside text shown on a terminal.
//
// Whatever the input, what OneLine and MultiLine give is valid UTF-8 and
// holds no control character (C0, DEL, C1, bidirectional) but a tab, and
// for MultiLine a line feed; text without any passes unchanged. The cut
// form is a prefix of the whole one and shows at most the characters asked
// for.
#include <string>

#include "fuzz_target.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace ork::fuzz {
namespace {

// C0, DEL, C1 and the twelve bidirectional controls.
bool IsControl(char32_t cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x061c || cp == 0x200e ||
         cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// The number of characters of valid UTF-8 `text`; the first forbidden
// control character or invalid byte fails the check.
size_t CheckShown(std::string_view input, std::string_view text, bool newline_kept) {
  size_t chars = 0;
  for (std::string_view rest = text; !rest.empty(); ++chars) {
    const Utf8Char c = DecodeUtf8(rest);
    if (!c.valid) {
      Fail(__FILE__, __LINE__, "invalid UTF-8 in " + Show(text) + " of " + Show(input));
      return chars;
    }
    if (IsControl(c.code_point) && c.code_point != '\t' &&
        !(newline_kept && c.code_point == '\n')) {
      Fail(__FILE__, __LINE__, "control character in " + Show(text) + " of " + Show(input));
      return chars;
    }
    rest.remove_prefix(c.length);
  }
  return chars;
}

bool Harmless(std::string_view text, bool newline_kept) {
  if (!IsValidUtf8(text)) return false;
  for (std::string_view rest = text; !rest.empty();) {
    const Utf8Char c = DecodeUtf8(rest);
    if (IsControl(c.code_point) && c.code_point != '\t' &&
        !(newline_kept && c.code_point == '\n')) {
      return false;
    }
    rest.remove_prefix(c.length);
  }
  return true;
}

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(terminal_text) {
  using namespace ork::fuzz;
  const std::string one = ork::OneLine(data);
  const std::string multi = ork::MultiLine(data);
  const size_t shown = CheckShown(data, one, false);
  CheckShown(data, multi, true);
  FUZZ_CHECK(!Harmless(data, false) || one == data, "harmless text changed: " + Show(data));
  FUZZ_CHECK(!Harmless(data, true) || multi == data, "harmless text changed: " + Show(data));
  // Cuts at a few widths, the input's first byte choosing one of them.
  const size_t widths[] = {0, 1, 3, 4, 5, 6, 40, data.empty() ? 0 : size_t(data[0]) % 64, shown};
  for (size_t width : widths) {
    const std::string cut = ork::OneLine(data, width);
    FUZZ_CHECK(one.compare(0, cut.size(), cut) == 0,
               "cut to " + std::to_string(width) + " is not a prefix: " + Show(cut));
    FUZZ_CHECK(CheckShown(data, cut, false) <= width,
               "cut to " + std::to_string(width) + " shows more: " + Show(cut));
    FUZZ_CHECK(width < shown || cut == one, "cut to the whole width lost text: " + Show(cut));
  }
}
