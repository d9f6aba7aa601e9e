// Text that came from outside (a name, a note, a path from the service) is
// printed through these, so that it cannot move the cursor, clear the
// screen, retitle the terminal or fake lines of its own. Control characters
// (C0, DEL and the C1 code points U+0080-U+009F) and the twelve
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) are shown escaped as "\x1b" / "\u009b" / "\u202e";
// bytes that are not valid UTF-8 as "\xff"; ordinary printable Unicode,
// joiners and other format characters included, passes unchanged. The
// program's own texts and downloaded content never go through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ork {

/// For a one-line field (a name, a path, a list row): tab stays, every
/// other control character, line breaks included, is escaped.
std::string OneLine(std::string_view text);

/// OneLine cut to at most `max_chars` characters of what it shows; an
/// escape ("\x1b") or a character is kept whole or left out whole.
std::string OneLine(std::string_view text, size_t max_chars);

/// True when `text` holds a control character (C0 with tab and line feed,
/// DEL, C1) or a byte that is not valid UTF-8: what a terminal may take as
/// the start of an escape sequence, so such text must not become a file
/// name. The bidirectional controls are shown escaped but are not this.
bool HoldsControlCharacter(std::string_view text);

/// For a multi-line field (release notes in a detailed view): line feeds and
/// tabs stay, every other control character is escaped.
std::string MultiLine(std::string_view text);

}  // namespace ork
