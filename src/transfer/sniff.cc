// Media type sniffing after the WHATWG MIME Sniffing standard, as applied to
// an HTTP resource without a declared type: the first matching signature
// wins, then text versus binary.
#include "transfer/sniff.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ork::transfer {
namespace {

using namespace std::string_view_literals;

// Also limits the rules that follow sizes read from the data: an mp4 box or an MP3 frame reaching
// past these bytes does not match.
constexpr size_t kSniffLen = 512;

// Vertical tab (0x0B) is left out on purpose of the rules: IsBinaryByte counts it as binary.
bool IsWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// Goes through uint8_t because char may be signed: 0xFF would otherwise compare as -1 and spoil
// the masks and shifts. There is no range check, so callers compare with the size first.
uint8_t At(std::string_view d, size_t i) { return static_cast<uint8_t>(d[i]); }

// ---- Rules that are more than a pattern ----------------------------------

// An ISO base media file whose "ftyp" box names an mp4 brand.
bool IsMp4(std::string_view d) {
  // Twelve bytes hold the box size, "ftyp" and the major brand, so the fixed reads below stay
  // inside the data.
  if (d.size() < 12) return false;
  // The box size is big-endian: 00 00 00 18 gives 24.
  const uint32_t box = uint32_t{At(d, 0)} << 24 | uint32_t{At(d, 1)} << 16 |
                       uint32_t{At(d, 2)} << 8 | uint32_t{At(d, 3)};
  // The whole box has to lie within the data. Together with the multiple of 4 this keeps each
  // brand read in the loop inside the box.
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;  // major brand
  // Starts at 16 because bytes 12 to 15 hold the minor version, not a brand. In a box of 24 bytes
  // the brands at 16 and 20 are tried.
  for (size_t at = 16; at < box; at += 4) {  // compatible brands
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// An EBML header whose DocType element says "webm".
bool IsWebm(std::string_view d) {
  if (!d.starts_with("\x1A\x45\xDF\xA3"sv)) return false;
  // Looks for the two bytes 42 82 of the DocType element's ID instead of parsing the elements
  // before it. The first pair found decides: if "webm" does not follow, no later pair is tried.
  for (size_t at = 4; at + 1 < d.size() && at < 38; ++at) {
    if (At(d, at) != 0x42 || At(d, at + 1) != 0x82) continue;
    at += 2;
    if (at >= d.size()) return false;
    // The element's size is a variable-length integer: its length is one
    // more than the number of leading zero bits of its first byte (max 8).
    size_t vint = 1;
    // 0x84 has its top bit set, so the size takes 1 byte; 0x40 has one leading zero bit and takes
    // 2. The limit of 8 also ends the loop for a zero byte.
    for (unsigned mask = 0x80; vint < 8 && (At(d, at) & mask) == 0; mask >>= 1) ++vint;
    at += vint;
    if (at + 4 >= d.size()) return false;
    while (at < d.size() && At(d, at) == 0) ++at;  // padded value
    return d.substr(at).starts_with("webm");
  }
  return false;
}

// MPEG audio without an ID3 tag: two consecutive valid frame headers.
struct Mp3Frame {
  unsigned version, bitrate, freq, pad;
};

// Checks only the fixed bits: the 11 sync bits, then the layer, bit rate and sample rate values
// that cannot occur. It may be called at any offset, since a header that does not fit is refused
// first.
bool Mp3Header(std::string_view d, size_t s) {
  if (d.size() < s + 4) return false;
  if (At(d, s) != 0xFF || (At(d, s + 1) & 0xE0) != 0xE0) return false;
  if (((At(d, s + 1) & 0x06) >> 1) == 0) return false;   // reserved layer
  if (((At(d, s + 2) & 0xF0) >> 4) == 15) return false;  // bad bit rate
  if (((At(d, s + 2) & 0x0C) >> 2) == 3) return false;   // reserved sample rate
  return true;
}

// Needs a header that Mp3Header accepted at the same offset, since nothing is checked here. The
// zeros in the tables mark indexes without a usable rate.
Mp3Frame ParseMp3Frame(std::string_view d, size_t s) {
  static constexpr std::array<unsigned, 16> kMp3Rates = {
      0,      32000,  40000,  48000,  56000,  64000,  80000,  96000,
      112000, 128000, 160000, 192000, 224000, 256000, 320000, 0};
  static constexpr std::array<unsigned, 16> kMp25Rates = {
      0,     8000,  16000, 24000,  32000,  40000,  48000,  56000,
      64000, 80000, 96000, 112000, 128000, 144000, 160000, 0};
  static constexpr std::array<unsigned, 4> kSampleRates = {44100, 48000, 32000, 0};
  Mp3Frame f;
  f.version = (At(d, s + 1) & 0x18) >> 3;
  const unsigned rate_index = (At(d, s + 2) & 0xF0) >> 4;
  f.bitrate = (f.version & 0x01) != 0 ? kMp3Rates[rate_index] : kMp25Rates[rate_index];
  f.freq = kSampleRates[(At(d, s + 2) & 0x0C) >> 2];
  f.pad = (At(d, s + 2) & 0x02) >> 1;
  return f;
}

// The sync bits alone are common in other binary data, so the first frame's length is computed and
// a second header must stand exactly there. For FF FB 90 00 that is 128000 * 144 / 44100 = 417 in
// whole numbers, with no padding byte, so the next header is looked for at byte 417.
bool IsMp3WithoutId3(std::string_view d) {
  if (!Mp3Header(d, 0)) return false;
  const Mp3Frame f = ParseMp3Frame(d, 0);
  // Keeps the division below from dividing by zero even if the header check and the rate table
  // should come to differ.
  if (f.freq == 0) return false;
  size_t size = f.bitrate * (f.version == 1 ? 72 : 144) / f.freq + (f.pad != 0 ? 1 : 0);
  // A bit rate of 0 ends here, since it gives a size of at most 1, shorter than a header.
  if (size < 4 || size > d.size()) return false;
  return Mp3Header(d, size);
}

// ---- The table -----------------------------------------------------------

enum class Form : uint8_t {
  kMasked,  // data & mask == pattern at `offset` (an empty mask is all 0xFF)
  kHtml,    // after white space, the tag in any letter case, then " " or ">"
  kRule,    // `rule` decides
};

// `pattern` must hold 0 wherever `mask` does, because only the data is masked before comparing. A
// mask that is given must be as long as the pattern, `skip_whitespace` makes `offset` unused, and
// `rule` must be set for kRule.
struct Signature {
  std::string_view type;
  Form form;
  std::string_view pattern;
  std::string_view mask = {};
  bool skip_whitespace = false;
  size_t offset = 0;
  bool (*rule)(std::string_view) = nullptr;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
// The four zero bytes skip the chunk's length, which differs from file to file. The sv suffix is
// needed: without it the view would end at the first zero byte.
constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;
constexpr std::string_view kFormMask = kRiffMask;

constexpr Signature Tag(std::string_view tag) { return {kHtml, Form::kHtml, tag}; }
constexpr Signature Bytes(std::string_view type, std::string_view pattern,
                          std::string_view mask = {}) {
  return {type, Form::kMasked, pattern, mask};
}

// Order matters where two rows fit the same bytes: FF FE could also begin an MP3 frame, and the
// byte order mark wins by standing first. Tag rows cannot shadow one another, since "<B" needs a
// space or ">" next and so does not take "<BODY". An A after \x00 is written \x41 because \x00A
// would be read as a single escape.
constexpr std::array kSignatures = {
    Tag("<!DOCTYPE HTML"),
    Tag("<HTML"),
    Tag("<HEAD"),
    Tag("<SCRIPT"),
    Tag("<IFRAME"),
    Tag("<H1"),
    Tag("<DIV"),
    Tag("<FONT"),
    Tag("<TABLE"),
    Tag("<A"),
    Tag("<STYLE"),
    Tag("<TITLE"),
    Tag("<B"),
    Tag("<BODY"),
    Tag("<BR"),
    Tag("<P"),
    Tag("<!--"),
    Signature{"text/xml; charset=utf-8", Form::kMasked, "<?xml", {}, true},
    Bytes("application/pdf", "%PDF-"),
    Bytes("application/postscript", "%!PS-Adobe-"),
    // Byte order marks.
    Bytes("text/plain; charset=utf-16be", "\xFE\xFF"),
    Bytes("text/plain; charset=utf-16le", "\xFF\xFE"),
    Bytes("text/plain; charset=utf-8", "\xEF\xBB\xBF"),
    // Images.
    Bytes("image/x-icon", "\x00\x00\x01\x00"sv),
    Bytes("image/x-icon", "\x00\x00\x02\x00"sv),
    Bytes("image/bmp", "BM"),
    Bytes("image/gif", "GIF87a"),
    Bytes("image/gif", "GIF89a"),
    Bytes("image/webp", "RIFF\x00\x00\x00\x00WEBPVP"sv,
          "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv),
    Bytes("image/png", "\x89PNG\x0D\x0A\x1A\x0A"),
    Bytes("image/jpeg", "\xFF\xD8\xFF"),
    // Audio and video.
    Bytes("audio/basic", ".snd"),
    Bytes("audio/aiff", "FORM\x00\x00\x00\x00\x41IFF"sv, kFormMask),
    Bytes("audio/mpeg", "ID3"),
    Bytes("application/ogg", "OggS\x00"sv),
    Bytes("audio/midi", "MThd\x00\x00\x00\x06"sv),
    Bytes("video/avi", "RIFF\x00\x00\x00\x00\x41VI "sv, kRiffMask),
    Bytes("audio/wave", "RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask),
    Signature{"video/mp4", Form::kRule, {}, {}, false, 0, IsMp4},
    Signature{"video/webm", Form::kRule, {}, {}, false, 0, IsWebm},
    Signature{"audio/mpeg", Form::kRule, {}, {}, false, 0, IsMp3WithoutId3},
    // Fonts.
    Signature{"application/vnd.ms-fontobject", Form::kMasked, "LP", {}, false, 34},
    Bytes("font/ttf", "\x00\x01\x00\x00"sv),
    Bytes("font/otf", "OTTO"),
    Bytes("font/collection", "ttcf"),
    Bytes("font/woff", "wOFF"),
    Bytes("font/woff2", "wOF2"),
    // Archives.
    Bytes("application/x-gzip", "\x1F\x8B\x08"),
    Bytes("application/zip", "PK\x03\x04"),
    Bytes("application/x-rar-compressed", "Rar!\x1A\x07\x00"sv),
    Bytes("application/x-rar-compressed", "Rar!\x1A\x07\x01\x00"sv),
    Bytes("application/wasm", "\x00\x61\x73\x6D"sv),
};

// Returns the full size when there is nothing but white space; the length checks in Matches then
// refuse the data.
size_t SkipWhitespace(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && IsWhitespace(At(d, i))) ++i;
  return i;
}

bool Matches(const Signature& sig, std::string_view d) {
  switch (sig.form) {
    case Form::kRule:
      return sig.rule(d);
    case Form::kMasked: {
      const size_t start = sig.skip_whitespace ? SkipWhitespace(d) : sig.offset;
      if (d.size() < start + sig.pattern.size()) return false;
      for (size_t i = 0; i < sig.pattern.size(); ++i) {
        const uint8_t mask = sig.mask.empty() ? 0xFF : static_cast<uint8_t>(sig.mask[i]);
        if ((At(d, start + i) & mask) != static_cast<uint8_t>(sig.pattern[i])) return false;
      }
      return true;
    }
    case Form::kHtml: {
      const size_t start = SkipWhitespace(d);
      const std::string_view tag = sig.pattern;
      // The extra 1 is for the byte that ends the tag, so data that stops right after "<html" does
      // not match.
      if (d.size() < start + tag.size() + 1) return false;
      for (size_t i = 0; i < tag.size(); ++i) {
        uint8_t c = At(d, start + i);
        // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is limited to letters so that
        // other characters in the data are compared unchanged.
        if (c >= 'a' && c <= 'z') c &= 0xDF;  // the tags are written in capitals
        if (c != static_cast<uint8_t>(tag[i])) return false;
      }
      const uint8_t end = At(d, start + tag.size());
      return end == ' ' || end == '>';
    }
  }
  return false;
}

// Control characters other than tab, line feed, form feed, carriage return and escape. Bytes from
// 0x80 up count as text, so UTF-8 passes.
bool IsBinaryByte(uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// ContentTypeFor recognizes an undecided result by these exact texts, so they must stay equal to
// the two literals SniffContentType falls back to.
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kUnknown = "application/octet-stream";

// The web formats by extension (lower case), for what sniffing cannot tell.
struct ByExtension {
  std::string_view extension;
  std::string_view type;
};
// Extensions are written without the dot and in lower case, as Extension returns them; a row in
// capitals would not be found.
constexpr std::array kByExtension = {
    ByExtension{"html", "text/html; charset=utf-8"},
    ByExtension{"htm", "text/html; charset=utf-8"},
    ByExtension{"css", "text/css; charset=utf-8"},
    ByExtension{"js", "text/javascript; charset=utf-8"},
    ByExtension{"mjs", "text/javascript; charset=utf-8"},
    ByExtension{"json", "application/json"},
    ByExtension{"map", "application/json"},
    ByExtension{"svg", "image/svg+xml"},
    ByExtension{"wasm", "application/wasm"},
    ByExtension{"webmanifest", "application/manifest+json"},
    ByExtension{"woff", "font/woff"},
    ByExtension{"woff2", "font/woff2"},
    ByExtension{"csv", "text/csv; charset=utf-8"},
    ByExtension{"txt", "text/plain; charset=utf-8"},
    ByExtension{"xml", "application/xml"},
};

// The extension of the path's last name, in ASCII lower case ("" if none).
std::string Extension(std::string_view path) {
  // Cutting at the last slash first keeps a dot in a directory name from counting: "dir.css/file"
  // has no extension.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A dot in front is part of a hidden file's name, so ".css" gives "". Of several dots the last
  // counts: "app.js.map" gives "map".
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

std::string ContentTypeFor(std::string_view path, std::string sniffed) {
  const std::string ext = Extension(path);
  // Judged by the type's text, not by how it was found, so a file with a UTF-8 byte order mark is
  // also open to the table. An SVG may begin with an XML declaration or a comment, which sniff as
  // XML and HTML; only for that extension do these two give way.
  const bool weak = sniffed == kPlainText || sniffed == kUnknown ||
                    (ext == "svg" && (sniffed == "text/xml; charset=utf-8" || sniffed == kHtml));
  if (!weak || ext.empty()) return sniffed;
  for (const ByExtension& row : kByExtension) {
    if (row.extension == ext) return std::string(row.type);
  }
  return sniffed;
}

std::string SniffContentType(std::string_view data) {
  // Cut once here, so that the signatures and the binary scan see the same bytes.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  for (const Signature& sig : kSignatures) {
    if (Matches(sig, data)) return std::string(sig.type);
  }
  // Reached when no signature fits: a single binary byte is enough for the unknown type. Empty
  // data has none and is answered as plain text.
  for (size_t i = 0; i < data.size(); ++i) {
    if (IsBinaryByte(At(data, i))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace ork::transfer
