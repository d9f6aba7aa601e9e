/*
 * Builds JSON text by appending to a string that holds members or items without their brackets,
 * which str() adds around a copy. The typed adders turn their value into JSON text and hand it to
 * Raw, which places the commas. PrintJson then writes the finished text as one line.
 */
#include "cmd/json_output.h"

#include <cmath>

#include "util/printf.h"
#include "util/redacted_url.h"

namespace ork::cmd {

std::string JsonString(std::string_view text) {
  std::string out;
  api::AppendJsonString(out, text, true);
  return out;
}

// The key is escaped but `json` goes in as it is, and a repeated key is not detected.
JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  if (!members_.empty()) members_ += ',';
  members_ += JsonString(key);
  members_ += ':';
  members_ += json;
  return *this;
}

JsonArray& JsonArray::Raw(std::string_view json) {
  if (!items_.empty()) items_ += ',';
  items_ += json;
  return *this;
}

JsonArray& JsonArray::String(std::string_view text) { return Raw(JsonString(text)); }

// The comma is added only when both sides have members, so merging with an empty object on either
// side stays valid.
JsonObject& JsonObject::Merge(const JsonObject& other) {
  if (!members_.empty() && !other.members_.empty()) members_ += ',';
  members_ += other.members_;
  return *this;
}

JsonObject& JsonObject::String(std::string_view key, std::string_view text) {
  return Raw(key, JsonString(text));
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  return Raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::Int(std::string_view key, int64_t value) {
  return Raw(key, std::to_string(value));
}

JsonObject& JsonObject::Number(std::string_view key, double value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) return Raw(key, "null");
  // Three decimals are kept, so 2.5 is written as 2.500.
  return Raw(key, StringPrintf("%.3f", value));
}

std::string EntryJson(api::Entry entry) {
  // `entry` is a by-value copy, so the caller's record keeps its full URL.
  if (entry.SignedURL) entry.SignedURL = RedactedUrl(*entry.SignedURL);
  return api::FormatJsonString(entry);
}

void PrintJson(const RunContext& ctx, const JsonObject& object) { PrintJson(ctx, object.str()); }

void PrintJson(const RunContext& ctx, std::string_view json) {
  if (ctx.json_out) (void)ctx.json_out->Write(std::string(json) + "\n");
}

}  // namespace ork::cmd
