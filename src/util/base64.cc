/*
 * Encodes bytes as Base64, three at a time into four characters, then pads what is left.
 */
#include "util/base64.h"

#include <cstdint>

namespace ork {

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  // Through unsigned char, so bytes above 0x7F are not sign-extended into the neighbouring bits.
  auto byte = [&](size_t i) -> uint32_t { return static_cast<unsigned char>(in[i]); };
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  // One byte left, "f" (0x66): indexes 25 and 32 give "Zg", then "==".
  if (i < in.size()) {
    const bool two = i + 1 < in.size();
    const uint32_t n = byte(i) << 16 | (two ? byte(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(two ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace ork
