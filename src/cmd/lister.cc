#include "cmd/lister.h"

#include "util/time_format.h"

namespace ork::cmd {

std::string FormatOptionalTime(const std::optional<api::DateTime>& t) {
  if (!t) return "";
  return FormatTimeLocalValue(t->Unix());
}

std::string CutText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  // Back up over continuation bytes (10xxxxxx) to the start of the
  // character that the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "...";
  return out;
}

}  // namespace ork::cmd
