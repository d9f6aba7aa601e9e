// Machine-readable output that is written as it is produced.
//
// `JsonArrayWriter` writes one JSON array whose elements (already JSON
// text) arrive one by one: "[" when it begins, the elements separated by
// ",", and "]" only when it is ended. A walk that fails part-way never ends
// it, so what was written does not parse and a consumer cannot take a part
// for the whole.
//
// `PaginateJson` walks a paged list into such an array, page by page, as
// the pages arrive: nothing beyond the pages in flight is held.
//
//   JsonArrayWriter array(out);
//   if (Error err = PaginateJson(lister, array, FormatRecord)) return err;  // left open
//   array.End();
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"
#include "util/pagination.h"
#include "util/writer.h"

namespace ork {

class JsonArrayWriter {
 public:
  /// `before` is written ahead of the "[" (a key inside an object being
  /// written, say), `after` behind the "]" when the array is ended.
  explicit JsonArrayWriter(std::shared_ptr<Writer> out, std::string before = "",
                           std::string after = "\n");
  JsonArrayWriter(const JsonArrayWriter&) = delete;
  JsonArrayWriter& operator=(const JsonArrayWriter&) = delete;

  /// Writes `before` and "["; called by the first Add or End when not yet.
  Error Begin();
  /// Writes one element, `json` being one complete JSON value.
  Error Add(std::string_view json);
  /// Writes "]" and `after` (replacing the one given at construction when
  /// `after` is set). The array is complete only after this.
  Error End(std::optional<std::string> after = std::nullopt);

  bool begun() const { return begun_; }
  bool ended() const { return ended_; }

 private:
  Error Put(std::string_view text);

  std::shared_ptr<Writer> out_;
  std::string before_;
  std::string after_;
  bool begun_ = false;
  bool ended_ = false;
  bool any_ = false;
};

/// Walks `pager` (never asking " --More-- ") and adds `format(item)` for
/// every item in order. Begins the array before the first page is asked
/// for; does not end it: the caller ends it when this succeeds. On an error
/// the array stays open.
template <class T>
Error PaginateJson(Pager<T>& pager, JsonArrayWriter& array,
                   std::function<std::string(const T&)> format) {
  class JsonPager final : public Pager<T> {
   public:
    JsonPager(Pager<T>& inner, JsonArrayWriter& array, std::function<std::string(const T&)> format)
        : inner_(inner), array_(array), format_(std::move(format)) {}
    std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) override {
      return inner_.CreatePaginationParams(per_page);
    }
    Result<Page<T>> FetchPage(PaginationParams& params) override {
      return inner_.FetchPage(params);
    }
    Error Header(int64_t /*total*/) override { return {}; }
    Error Item(T item) override { return array_.Add(format_(item)); }
    void NotFound() override {}

   private:
    Pager<T>& inner_;
    JsonArrayWriter& array_;
    std::function<std::string(const T&)> format_;
  };
  if (Error err = array.Begin()) return err;
  JsonPager json(pager, array, std::move(format));
  return Paginate(json, /*interactive=*/false);
}

}  // namespace ork
