// Media-type sniffing of a file's first bytes, as a browser reads a resource
// sent without a declared type.
#pragma once

#include <string>
#include <string_view>

namespace ork::transfer {

/// The sniffing rules over one buffer (at most 512 bytes are looked at).
std::string SniffContentType(std::string_view data);

/// The type an entry at `path` is stored with, given what sniffing its
/// bytes answered: the web formats sniffing cannot tell come from a table
/// of extensions built in (the same on every machine), which applies when
/// sniffing answered plain text or unknown bytes (an .svg also when it
/// answered XML or HTML). A signature that sniffing found always wins.
std::string ContentTypeFor(std::string_view path, std::string sniffed);

}  // namespace ork::transfer
