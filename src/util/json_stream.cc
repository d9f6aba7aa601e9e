/*
 * Writes an array piece by piece, with flags deciding the brackets and separators.
 */
#include "util/json_stream.h"

namespace ork {

JsonArrayWriter::JsonArrayWriter(std::shared_ptr<Writer> out, std::string before, std::string after)
    : out_(std::move(out)), before_(std::move(before)), after_(std::move(after)) {}

Error JsonArrayWriter::Put(std::string_view text) {
  // Without a writer, output is dropped and reported as success.
  if (!out_) return {};
  auto written = out_->Write(text);
  if (!written) return written.error();
  return {};
}

Error JsonArrayWriter::Begin() {
  if (begun_) return {};
  // Set before writing, so a failed opening is not written again.
  begun_ = true;
  return Put(before_ + "[");
}

Error JsonArrayWriter::Add(std::string_view json) {
  if (Error err = Begin()) return err;
  std::string text(any_ ? ",\n" : "\n");
  text += json;
  any_ = true;
  return Put(text);
}

Error JsonArrayWriter::End(std::optional<std::string> after) {
  if (Error err = Begin()) return err;
  if (ended_) return {};
  ended_ = true;
  // An array without elements closes as "[]", otherwise "]" gets its own line.
  return Put(std::string(any_ ? "\n]" : "]") + (after ? *after : after_));
}

}  // namespace ork
