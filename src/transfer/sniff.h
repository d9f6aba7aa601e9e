// Media-type sniffing of a file's first bytes, as a browser reads a resource
// sent without a declared type.
#pragma once

#include <string>
#include <string_view>

namespace ork::transfer {

/// The sniffing rules over one buffer (at most 512 bytes are looked at).
std::string SniffContentType(std::string_view data);

}  // namespace ork::transfer
