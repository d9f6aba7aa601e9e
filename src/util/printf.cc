/*
 * Formats into a string in one or two passes, relying on vsnprintf to report the full length even
 * when it truncates.
 */
#include "util/printf.h"

#include <cstdio>

namespace ork {

std::string StringVPrintf(const char* format, va_list args) {
  // Most messages fit a small buffer; longer ones are formatted twice.
  char small[512];
  // The first pass consumes its va_list, so it works on a copy and leaves args for the second.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  // The terminator needs a byte too: 511 characters fit, 512 do not.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = StringVPrintf(format, args);
  va_end(args);
  return text;
}

}  // namespace ork
