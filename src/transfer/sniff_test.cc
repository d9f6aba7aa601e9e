/*
 * Runs the sniffing rules on small hand-made buffers and compares the exact type text. The first
 * test feeds SniffContentType alone, mostly with buffers filled up with zeros to 512 bytes; the
 * second passes its answer on to ContentTypeFor with a path, the two calls a stored entry's type
 * results from. The zeros matter to the expected values: they count as binary, so a padded buffer
 * that fits no signature gives the unknown type, while the same text without padding gives plain
 * text.
 */
#include "transfer/sniff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ork::transfer {
namespace {

// 512-byte buffers as the file reader makes them: data, then zeros.
std::string Padded(std::string_view head) {
  // A head with a zero byte inside has to come as a std::string (the s suffix); a bare literal
  // ends at its first zero, which is harmless only where zeros follow anyway.
  std::string buf(head);
  buf.resize(512, '\0');
  return buf;
}

// `box_size` is written big-endian and is not derived from `brands`, so a row can claim a size
// that is wrong for the data.
std::string Mp4(uint32_t box_size, std::string_view brands) {
  std::string s = {char(box_size >> 24), char(box_size >> 16), char(box_size >> 8), char(box_size)};
  return s + "ftyp" + std::string(brands);
}

std::string TwoMp3Frames() {
  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
  std::string s = Padded("\xFF\xFB\x90\x00");
  // The literal ends at its zero byte, so three bytes take the place of four, and the zero after
  // them serves as the header's last byte.
  s.replace(417, 4, "\xFF\xFB\x90\x00");
  return s;
}

TEST(SniffContentType, Signatures) {
  using namespace std::string_literals;
  // The rows that fail come close to a signature: a tag without a space or ">" after it, a box of
  // 18 bytes (not a multiple of 4) or of 1024 (more than the 512 present), another DocType, a
  // single MP3 frame. The last rows fix the limit: with 511 letters the 0x01 is byte 512 and is
  // seen, with 512 letters it lies just past the end and is not.
  const std::pair<std::string, const char*> cases[] = {
      {Padded("<!DOCTYPE html>"), "text/html; charset=utf-8"},
      {Padded(" \t\r\n<HtMl lang=x>"), "text/html; charset=utf-8"},
      {Padded("<a href=x>"), "text/html; charset=utf-8"},
      {Padded("<br>"), "text/html; charset=utf-8"},
      {Padded("<!-- c -->"), "text/html; charset=utf-8"},
      {Padded("<p\0"s), "application/octet-stream"},  // no tag end
      {Padded("<html"), "application/octet-stream"},
      {std::string(300, 'x') + "<html>" + std::string(300, 'x'), "text/plain; charset=utf-8"},
      {Padded("\n<?xml version=\"1.0\"?>"), "text/xml; charset=utf-8"},
      {Padded("%PDF-1.7"), "application/pdf"},
      {Padded("%!PS-Adobe-3.0"), "application/postscript"},
      {Padded("\xFE\xFF\0h"s), "text/plain; charset=utf-16be"},
      {Padded("\xFF\xFEh\0"s), "text/plain; charset=utf-16le"},
      {Padded("\xEF\xBB\xBFhi"), "text/plain; charset=utf-8"},
      {Padded("\0\0\1\0"s), "image/x-icon"},
      {Padded("\0\0\2\0"s), "image/x-icon"},
      {Padded("BM"), "image/bmp"},
      {Padded("GIF89a"), "image/gif"},
      {Padded("GIF87a"), "image/gif"},
      {Padded("RIFF\x10\x20\x30\x40WEBPVP8 "), "image/webp"},
      {Padded("\x89PNG\r\n\x1A\n"), "image/png"},
      {Padded("\xFF\xD8\xFF\xE0"), "image/jpeg"},
      {Padded(".snd"), "audio/basic"},
      {Padded("FORM\1\2\3\4AIFF"), "audio/aiff"},
      {Padded("ID3\3"), "audio/mpeg"},
      {Padded("OggS\0"s), "application/ogg"},
      {Padded("MThd\0\0\0\6"s), "audio/midi"},
      {Padded("RIFF\1\2\3\4AVI "), "video/avi"},
      {Padded("RIFF\1\2\3\4WAVE"), "audio/wave"},
      {Padded(Mp4(24, "isom\0\0\0\0mp41"s)), "video/mp4"},
      {Padded(Mp4(16, "mp42\0\0\0\0"s)), "video/mp4"},
      {Padded(Mp4(18, "mp42\0\0\0\0"s)), "application/octet-stream"},    // size not /4
      {Padded(Mp4(1024, "mp42\0\0\0\0"s)), "application/octet-stream"},  // past the data
      {Padded("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"), "video/webm"},
      {Padded("\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"), "application/octet-stream"},
      {TwoMp3Frames(), "audio/mpeg"},
      {Padded("\xFF\xFB\x90\x00"), "application/octet-stream"},  // one frame only
      {Padded(std::string(34, '\1') + "LP"), "application/vnd.ms-fontobject"},
      {Padded("\0\1\0\0"s), "font/ttf"},
      {Padded("OTTO"), "font/otf"},
      {Padded("ttcf"), "font/collection"},
      {Padded("wOFF"), "font/woff"},
      {Padded("wOF2"), "font/woff2"},
      {Padded("\x1F\x8B\x08"), "application/x-gzip"},
      {Padded("PK\3\4"), "application/zip"},
      {Padded("Rar!\x1A\x07\0"s), "application/x-rar-compressed"},
      {Padded("Rar!\x1A\x07\1\0"s), "application/x-rar-compressed"},
      {Padded("\0asm"s), "application/wasm"},
      {std::string(600, 'a'), "text/plain; charset=utf-8"},
      {std::string(511, 'a') + "\x01", "application/octet-stream"},
      {std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},  // past 512: unseen
      {std::string(600, '\x1b'), "text/plain; charset=utf-8"},        // ESC counts as text
      {Padded("hello"), "application/octet-stream"},                  // the padding is binary
  };
  for (const auto& [data, want] : cases) {
    // Prints the first 24 bytes in escaped form, since the rows have no name and many begin with
    // unprintable bytes.
    EXPECT_EQ(SniffContentType(data), want) << ::testing::PrintToString(data.substr(0, 24));
  }
}

// Each row of the extension table with a file sniffing cannot tell, and
// what the table must not override.
TEST(ContentTypeFor, ByExtension) {
  // `bytes` is sniffed without padding, so "hello" gives plain text and "\x01\x02" the unknown
  // type, the two answers that let the extension decide.
  struct Case {
    const char* path;
    std::string bytes;
    const char* want;
  };
  // The three SVG rows reach the table by different ways: sniffed as plain text, as XML and,
  // because of the opening comment, as HTML. The exception is for svg alone, so "<html>" in
  // page.json stays HTML and a declared XML file keeps text/xml instead of the table's
  // application/xml.
  const Case cases[] = {
      {"index.html", "hello", "text/html; charset=utf-8"},
      {"old.HTM", "hello", "text/html; charset=utf-8"},
      {"css/a.css", "a{}", "text/css; charset=utf-8"},
      {"js/app.js", "export {}", "text/javascript; charset=utf-8"},
      {"m.mjs", "export {}", "text/javascript; charset=utf-8"},
      {"data.json", "{}", "application/json"},
      {"app.js.map", "{\"version\":3}", "application/json"},
      {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"logo.svg", "<!-- art --><svg/>", "image/svg+xml"},
      {"m.wasm", "\x01\x02", "application/wasm"},
      {"site.webmanifest", "{}", "application/manifest+json"},
      {"f.woff", "\x01\x02", "font/woff"},
      {"f.woff2", "\x01\x02", "font/woff2"},
      {"t.csv", "a,b", "text/csv; charset=utf-8"},
      {"r.txt", "\x01\x02", "text/plain; charset=utf-8"},
      {"feed.xml", "hello", "application/xml"},
      // Signatures win; other types and names keep what sniffing said.
      {"fake.css", "\x89PNG\r\n\x1A\n", "image/png"},
      {"doc.html", "%PDF-1.7", "application/pdf"},
      {"feed.xml", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"page.json", "<html>", "text/html; charset=utf-8"},
      {"README", "hello", "text/plain; charset=utf-8"},
      {"blob.bin", "\x01\x02", "application/octet-stream"},
      {".css", "a{}", "text/plain; charset=utf-8"},  // a hidden name, not an extension
      {"dir.css/file", "a{}", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    // The expected type covers both calls together, so a failure here can come from a signature as
    // well as from the extension table.
    EXPECT_EQ(ContentTypeFor(c.path, SniffContentType(c.bytes)), c.want) << c.path;
  }
}

}  // namespace
}  // namespace ork::transfer
