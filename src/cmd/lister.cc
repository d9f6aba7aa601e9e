/*
 * Formats the optional and overlong fields of list lines: an absent time gives empty text, and the
 * dots come on top of the limit.
 */
#include "cmd/lister.h"

#include "util/time_format.h"
#include "util/utf8.h"

namespace ork::cmd {

std::string FormatOptionalTime(const std::optional<api::DateTime>& t) {
  if (!t) return "";
  return FormatTimeLocalValue(t->Unix());
}

std::string CutText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(text.substr(0, Utf8CutPoint(text, limit)));
  out += "...";
  return out;
}

}  // namespace ork::cmd
