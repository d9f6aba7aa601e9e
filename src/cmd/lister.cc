#include "cmd/list_pager.h"

#include <cstdarg>
#include <cstdio>

#include "util/printf.h"
#include "util/time_format.h"

namespace ork::cmd {

Result<std::shared_ptr<api::NimbaraCli>> listClient(
    const std::shared_ptr<api::NimbaraCli>& client) {
  if (!client) return Error::New("Error! Not logged in: no service client for this command.");
  return client;
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = StringVPrintf(format, args);
  va_end(args);
  return out;
}

std::string formatOptionalTime(const std::optional<api::DateTime>& t) {
  if (!t) return "";
  return FormatTimeLocalValue(t->Unix());
}

std::string cutText(std::string_view text, size_t limit) {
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
