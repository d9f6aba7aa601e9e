// Base64 in the standard alphabet with padding (RFC 4648, section 4).
#pragma once

#include <string>
#include <string_view>

namespace ork {

std::string Base64(std::string_view bytes);

}  // namespace ork
