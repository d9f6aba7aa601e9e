// The result of a command as JSON (--json; the forms are in docs/json.md).
//
// Records are written as the wire rules write them (api::FormatJsonString):
// fields the service left out stay out, nulls stay null. A list is one
// array written page by page as the pages arrive; an info or change command
// writes one object at the end:
//
//   if (ctx.json) {
//     PrintJson(ctx, JsonObject().Record("bucket", bucket));
//     return {};
//   }
//
//   return PaginateOrJson(ctx, lister);   // lines for people, or the array
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/format_json.h"
#include "api/records.h"
#include "cmd/run_context.h"
#include "util/error.h"
#include "util/json_stream.h"
#include "util/pagination.h"

namespace ork::cmd {

/// One JSON object, its members in the order they are added.
class JsonObject {
 public:
  /// `json` is one complete JSON value.
  JsonObject& Raw(std::string_view key, std::string_view json);
  JsonObject& String(std::string_view key, std::string_view text);
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Int(std::string_view key, int64_t value);
  JsonObject& Number(std::string_view key, double value);
  /// Adds the members of `other` after these.
  JsonObject& Merge(const JsonObject& other);
  template <class R>
  JsonObject& Record(std::string_view key, const R& record) {
    return Raw(key, api::FormatJsonString(record));
  }
  /// The object's text; "{}" when empty.
  std::string str() const { return "{" + members_ + "}"; }
  /// The members so far without the braces (to continue the object by hand).
  const std::string& members() const { return members_; }

 private:
  std::string members_;
};

/// One JSON array, its items in the order they are added.
class JsonArray {
 public:
  /// `json` is one complete JSON value.
  JsonArray& Raw(std::string_view json);
  JsonArray& String(std::string_view text);
  JsonArray& Object(const JsonObject& object) { return Raw(object.str()); }
  /// The array's text; "[]" when empty.
  std::string str() const { return "[" + items_ + "]"; }

 private:
  std::string items_;
};

/// A text as a JSON string.
std::string JsonString(std::string_view text);

/// An entry's JSON form, its signed URL shown without its query (the query
/// is a credential: a live upload address).
std::string EntryJson(api::Entry entry);

/// Writes `object` (or one JSON value) and a line end on the context's JSON
/// output.
void PrintJson(const RunContext& ctx, const JsonObject& object);
void PrintJson(const RunContext& ctx, std::string_view json);

/// A list for people (`Paginate` with the pager's lines) or, under --json,
/// one array of every item of every page as `format` writes it, streamed;
/// a walk that fails leaves the array open.
template <class T>
Error PaginateOrJson(const RunContext& ctx, Pager<T>& pager,
                     std::function<std::string(const T&)> format) {
  if (!ctx.json) return Paginate(pager, ctx.interactive);
  JsonArrayWriter array(ctx.json_out);
  if (Error err = PaginateJson<T>(pager, array, std::move(format))) return err;
  return array.End();
}

/// The same for a pager of records, each in its wire form.
template <class T>
Error PaginateOrJson(const RunContext& ctx, Pager<T>& pager) {
  return PaginateOrJson<T>(ctx, pager, [](const T& item) { return api::FormatJsonString(item); });
}

}  // namespace ork::cmd
