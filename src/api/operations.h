// Operations of the service: ids and descriptors, typed responses (one type
// per documented status, e.g. GetEntriesEnvNotFound, plus <Id>Default) and the
// parameter records (<Id>Params). All are expanded from operation_catalog.h.
//
// Typed responses derive from ApiResponse (Code(), Error()); those carrying
// the service's error body derive from HttpErrorResponse (Response()).
// An error status reaches the caller as an ork::Error whose value is the
// typed response: `if (auto* c = err.As<CreateBucketByProjectEnvConflict>())`.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/context.h"
#include "api/http.h"
#include "api/operation_catalog.h"
#include "api/records.h"
#include "util/paging_request.h"

namespace ork::api {

enum class OpId {
#define ORK_X(Id, ...) Id,
  ORK_OPERATIONS(ORK_X)
#undef ORK_X
};

/// The service of NimbaraCli whose method an operation is.
enum class Group { badges, buckets, content, entries, environments, permissions, releases, users };

/// How a list operation pages: not at all, by page number, or by page
/// number and by seeking past the last item received.
enum class Paging { kNone, kPaged, kSeek };

/// Status names of typed responses; Default stands for every undocumented status.
enum class Status {
  OK,
  NoContent,
  PartialContent,
  TemporaryRedirect,
  BadRequest,
  NotFound,
  Conflict,
  InternalServerError,
  Default
};
int StatusCode(Status s);  ///< 0 for Default
const char* StatusText(Status s);

/// One row of the operation table.
struct OpDescriptor {
  OpId id;
  const char* name;    ///< operation id, e.g. "GetEntriesEnv"
  const char* method;  ///< "GET", "POST", "PUT", "DELETE" or "HEAD"
  const char* path;    ///< pattern relative to the base path
  const char* accept;  ///< produced media type
  std::vector<Status> success;
  std::vector<Status> errors;
};
const OpDescriptor& Describe(OpId id);

// ---- Typed responses -----------------------------------------------------------

class ApiResponse : public ErrorValue {
 public:
  int Code() const { return code_; }
  void SetCode(int code) { code_ = code; }
  virtual OpId Op() const = 0;
  virtual Status StatusName() const = 0;
  /// "[GET /path/{x}/][404] getXNotFound  &{...}".
  std::string Error() const override;
  /// The payload in labelled form.
  virtual std::string PayloadString() const = 0;

  // Filled by the response reader.
  virtual ork::Error ReadHeaders(const HttpHeaders&) { return {}; }
  virtual ork::Error DecodeJson(const JsonNode& node) = 0;
  /// True when the payload is a record, which a byte stream fills through UnmarshalBinary.
  virtual bool TakesBinary() const { return false; }
  virtual ork::Error UnmarshalBinary(std::string_view) { return {}; }
  /// The caller's writer for streamed content, or null.
  virtual const BodySink* Writer() const { return nullptr; }
  virtual bool HasPayload() const { return true; }
  virtual std::string PayloadTypeName() const = 0;

 private:
  int code_ = 0;
};

namespace detail {
template <class T>
using IsList = internal::IsVector<T>;

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, JsonValue>) {
    return "interface {}";
  } else if constexpr (IsList<T>::value) {
    std::string out = "[]";
    out += TypeName<typename T::value_type>();
    return out;
  } else {
    return "*models.record";
  }
}

template <class T>
ork::Error Decode(T& out, const JsonNode& node) {
  if constexpr (std::is_same_v<T, JsonValue>) {
    out = JsonValue(node);
    return {};
  } else if constexpr (IsList<T>::value) {
    if (node.kind == JsonNode::Kind::kNull) return {};
    if (node.kind != JsonNode::Kind::kArray) {
      return ork::Error::New(std::string("json: cannot unmarshal ") + JsonKindName(node.kind) +
                             " into value of type " + TypeName<T>());
    }
    T list(node.items.size());
    for (size_t i = 0; i < list.size(); ++i) {
      if (ork::Error err = Decode(list[i], node.items[i])) return err;
    }
    out = std::move(list);
    return {};
  } else {
    return out.DecodeJson(node);
  }
}

template <class T>
std::string Print(const T& v) {
  if constexpr (std::is_same_v<T, JsonValue>) {
    return v.has_value() ? v.Dump() : "<nil>";
  } else if constexpr (IsList<T>::value) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      out += Print(v[i]);
    }
    return out + "]";
  } else {
    std::string out = "&";  // built in steps: GCC 12 warns falsely on "&" + string
    out += v.GoString();
    return out;
  }
}
}  // namespace detail

/// A response whose payload is T (a record, a list, or a free-form value).
template <class T>
class PayloadResponse : public ApiResponse {
 public:
  T Payload{};
  const T& Response() const { return Payload; }

  std::string PayloadString() const override { return detail::Print(Payload); }
  ork::Error DecodeJson(const JsonNode& node) override { return detail::Decode(Payload, node); }
  bool TakesBinary() const override {
    return !std::is_same_v<T, JsonValue> && !detail::IsList<T>::value;
  }
  ork::Error UnmarshalBinary(std::string_view data) override {
    if constexpr (!std::is_same_v<T, JsonValue> && !detail::IsList<T>::value) {
      return Payload.UnmarshalBinary(data);
    } else {
      return {};
    }
  }
  std::string PayloadTypeName() const override { return detail::TypeName<T>(); }
};

/// Every typed response that carries the service's error body.
using HttpErrorResponse = PayloadResponse<Httperror>;

/// The success response of a paginated list: the list and `Content-Range`.
template <class R>
class PagedResponse : public PayloadResponse<std::vector<R>> {
 public:
  std::string ContentRange;
  ork::Error ReadHeaders(const HttpHeaders& h) override {
    ContentRange = h.Get("Content-Range");
    return {};
  }
};

/// The content state of an entry, carried in three headers; no payload.
class ContentStatusResponse : public ApiResponse {
 public:
  std::string UploadHash;
  int64_t UploadLength = 0;
  int64_t UploadOffset = 0;
  ork::Error ReadHeaders(const HttpHeaders& h) override;
  ork::Error DecodeJson(const JsonNode&) override { return {}; }
  std::string PayloadString() const override { return ""; }
  bool HasPayload() const override { return false; }
  std::string PayloadTypeName() const override { return "none"; }
};

/// Downloaded content: the body went to the caller's writer, `Payload`.
class ContentResponse : public ApiResponse {
 public:
  BodySink Payload;
  std::string ContentRange;  ///< the answer's Content-Range (a 206 carries one)
  ork::Error ReadHeaders(const HttpHeaders& h) override {
    ContentRange = h.Get("Content-Range");
    return {};
  }
  const BodySink& Response() const { return Payload; }
  const BodySink* Writer() const override { return &Payload; }
  ork::Error DecodeJson(const JsonNode&) override { return {}; }
  std::string PayloadString() const override { return "<writer>"; }
  std::string PayloadTypeName() const override { return "io.Writer"; }
};

/// The success response class of an operation from what its success
/// carries: a response class as it is, the list of a paged operation with
/// its Content-Range, any other payload in a PayloadResponse.
template <Paging P, class T>
struct SuccessResponseOf {
  using type = PayloadResponse<T>;
};
template <Paging P, std::derived_from<ApiResponse> T>
struct SuccessResponseOf<P, T> {
  using type = T;
};
template <Paging P, class R>
requires(P != Paging::kNone) struct SuccessResponseOf<P, std::vector<R>> {
  using type = PagedResponse<R>;
};

template <OpId O>
struct OpInfo;

template <OpId O, Status S>
class TypedResponse;

template <OpId O, Status S>
struct ResponseBase {
  using type =
      std::conditional_t<S == Status::OK || S == Status::NoContent || S == Status::PartialContent,
                         typename OpInfo<O>::SuccessBase,
                         std::conditional_t<S == Status::TemporaryRedirect,
                                            PayloadResponse<Nocontent>, HttpErrorResponse>>;
};

template <OpId O, Status S>
class TypedResponse final : public ResponseBase<O, S>::type {
 public:
  OpId Op() const override { return O; }
  Status StatusName() const override { return S; }
};

#define ORK_STATUS_ITEM(Id, S) Status::S,
#define ORK_X(Id, G, P, Method, Path, Accept, SuccessSet, ErrorSet, Carried) \
  template <>                                                                \
  struct OpInfo<OpId::Id> {                                                  \
    static constexpr Group kGroup = Group::G;                                \
    static constexpr Paging kPaging = Paging::P;                             \
    using SuccessBase = SuccessResponseOf<Paging::P, Carried>::type;         \
    static constexpr Status kSuccess[] = {SuccessSet(Id, ORK_STATUS_ITEM)};  \
    using Success = TypedResponse<OpId::Id, kSuccess[0]>;                    \
  };
ORK_OPERATIONS(ORK_X)
#undef ORK_X

/// Operations whose success streams into the caller's writer.
template <OpId O>
inline constexpr bool kStreamed = std::is_same_v<typename OpInfo<O>::SuccessBase, ContentResponse>;

#define ORK_ALIAS(Id, S) using Id##S = TypedResponse<OpId::Id, Status::S>;
#define ORK_X(Id, G, P, Method, Path, Accept, SuccessSet, ErrorSet, Carried) \
  SuccessSet(Id, ORK_ALIAS) ErrorSet(Id, ORK_ALIAS) ORK_ALIAS(Id, Default)
ORK_OPERATIONS(ORK_X)
#undef ORK_X
#undef ORK_ALIAS

/// Makes the typed response of `op` for an HTTP status (Default when undocumented).
std::shared_ptr<ApiResponse> MakeResponse(OpId op, int status);

// ---- Parameter records ---------------------------------------------------------

/// Time limit of a call unless the caller sets another.
inline constexpr std::chrono::milliseconds kDefaultOperationTimeout = std::chrono::seconds(30);

/// Collects what a parameter record writes into a request.
class RequestWriter {
 public:
  void SetTimeout(std::chrono::milliseconds t) { timeout_ = t; }
  void path(const char* name, const std::string& value) { path_params_.emplace_back(name, value); }
  void required_query(const char* name, const std::string& value) {
    if (!value.empty()) query_.emplace_back(name, value);
  }
  void query(const char* name, const std::optional<std::string>& value) {
    if (value && !value->empty()) query_.emplace_back(name, *value);
  }
  void query(const char* name, const std::optional<int64_t>& value) {
    if (value) query_.emplace_back(name, std::to_string(*value));
  }
  void query(const char* name, const std::optional<bool>& value) {
    if (value) query_.emplace_back(name, *value ? "true" : "false");
  }
  void header(const char* name, const std::optional<std::string>& value) {
    if (value && !value->empty()) headers_.emplace_back(name, *value);
  }
  template <class R>
  void body(const char*, const std::optional<R>& value) {
    if (value) body_ = value->MarshalJson(false) + "\n";
  }

  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::vector<std::pair<std::string, std::string>>& path_params() const {
    return path_params_;
  }
  const std::vector<std::pair<std::string, std::string>>& query_params() const { return query_; }
  const std::vector<std::pair<std::string, std::string>>& header_params() const { return headers_; }
  const std::optional<std::string>& request_body() const { return body_; }

 private:
  std::chrono::milliseconds timeout_ = kDefaultOperationTimeout;
  std::vector<std::pair<std::string, std::string>> path_params_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::string> body_;
};

class ParamsWriter {
 public:
  virtual ~ParamsWriter() = default;
  virtual void WriteToRequest(RequestWriter& w) const = 0;
};

struct NoDefault {};
template <class T>
void ApplyDefault(T&, NoDefault) {}
template <class T, class V>
requires(!std::is_same_v<V, NoDefault>) void ApplyDefault(std::optional<T>& field, V value) {
  field = value;
}

/// The API's page size when a record's defaults are applied.
inline constexpr int64_t kDefaultPerPage = 10;

/// The paging fields of a parameter record, by the operation's paging kind,
/// and the pagination interfaces the pagination engine sets them through.
template <class D, Paging K>
class PagingParams {
 protected:
  void WritePaging(RequestWriter&) const {}
  void ApplyPagingDefaults() {}
};

template <class D>
class PagingParams<D, Paging::kPaged> : public RequestParamsWithPagination {
 public:
  std::optional<int64_t> Page;
  std::optional<int64_t> PerPage;

  void SetPage(int64_t page) override { Page = page; }
  D& WithPage(int64_t page) {
    SetPage(page);
    return static_cast<D&>(*this);
  }
  void SetPerPage(int64_t per_page) override { PerPage = per_page; }
  D& WithPerPage(int64_t per_page) {
    SetPerPage(per_page);
    return static_cast<D&>(*this);
  }

 protected:
  void WritePaging(RequestWriter& w) const {
    w.query("page", Page);
    w.query("per_page", PerPage);
  }
  void ApplyPagingDefaults() { PerPage = kDefaultPerPage; }
};

template <class D>
class PagingParams<D, Paging::kSeek> : public PagingParams<D, Paging::kPaged>,
                                       public RequestParamsWithSeek {
 public:
  std::optional<std::string> StartingAfter;

  void SetStartingAfter(std::string starting_after) override {
    StartingAfter = std::move(starting_after);
  }
  D& WithStartingAfter(std::string starting_after) {
    SetStartingAfter(std::move(starting_after));
    return static_cast<D&>(*this);
  }

 protected:
  void WritePaging(RequestWriter& w) const {
    PagingParams<D, Paging::kPaged>::WritePaging(w);
    w.query("starting_after", StartingAfter);
  }
};

/// What every parameter record has besides its API parameters. The record
/// D gives WriteParams (its API parameters into a request) and
/// ApplyDefaults (the API defaults of its own fields).
template <class D, Paging K>
class OperationParams : public ParamsWriter, public PagingParams<D, K> {
 public:
  /// When set, only cancelling it ends the call early; the timeout is not applied.
  std::optional<api::Context> Context;
  /// When set, carries this one call instead of the client's HTTP transport.
  std::shared_ptr<RoundTripper> HTTPClient;

  std::chrono::milliseconds Timeout() const { return timeout_; }
  void SetTimeout(std::chrono::milliseconds t) { timeout_ = t; }
  D& WithTimeout(std::chrono::milliseconds t) {
    SetTimeout(t);
    return Self();
  }
  void SetContext(api::Context ctx) { Context = std::move(ctx); }
  D& WithContext(api::Context ctx) {
    SetContext(std::move(ctx));
    return Self();
  }
  void SetHTTPClient(std::shared_ptr<RoundTripper> client) { HTTPClient = std::move(client); }
  D& WithHTTPClient(std::shared_ptr<RoundTripper> client) {
    SetHTTPClient(std::move(client));
    return Self();
  }

  void WriteToRequest(RequestWriter& w) const final {
    w.SetTimeout(timeout_);
    this->WritePaging(w);
    static_cast<const D&>(*this).WriteParams(w);
  }

  /// Replaces the record by one holding only the API defaults; the call
  /// settings (time limit, context, HTTP client) stay.
  void SetDefaults() {
    D fresh;
    fresh.ApplyPagingDefaults();
    fresh.ApplyDefaults();
    fresh.timeout_ = timeout_;
    fresh.Context = Context;
    fresh.HTTPClient = HTTPClient;
    Self() = std::move(fresh);
  }
  D& WithDefaults() {
    SetDefaults();
    return Self();
  }

 private:
  D& Self() { return static_cast<D&>(*this); }
  std::chrono::milliseconds timeout_ = kDefaultOperationTimeout;
};

#define ORK_FIELD_path(T, Name) std::string Name;
#define ORK_FIELD_required_query(T, Name) std::string Name;
#define ORK_FIELD_query(T, Name) std::optional<T> Name;
#define ORK_FIELD_header(T, Name) std::optional<T> Name;
#define ORK_FIELD_body(T, Name) std::optional<T> Name;
#define ORK_PARAM_FIELD(Where, T, Name, Wire, Def) ORK_FIELD_##Where(T, Name)
#define ORK_PARAM_SETTERS(Where, T, Name, Wire, Def) \
  void Set##Name(T v) { Name = std::move(v); }       \
  Self& With##Name(T v) {                            \
    Set##Name(std::move(v));                         \
    return *this;                                    \
  }
#define ORK_PARAM_WRITE(Where, T, Name, Wire, Def) w.Where(Wire, Name);
#define ORK_PARAM_DEFAULT(Where, T, Name, Wire, Def) ApplyDefault(Name, Def);

// The record of one operation: its API parameters as fields with their
// setters, and what OperationParams asks of it.
// clang-format off
#define ORK_X(Id, G, P, ...)                                                \
  struct Id##Params final : OperationParams<Id##Params, Paging::P> {        \
    using Self = Id##Params;                                                \
    ORK_PARAMS_##Id(ORK_PARAM_FIELD)                                        \
    ORK_PARAMS_##Id(ORK_PARAM_SETTERS)                                      \
    void WriteParams([[maybe_unused]] RequestWriter& w) const {             \
      ORK_PARAMS_##Id(ORK_PARAM_WRITE)                                      \
    }                                                                       \
    void ApplyDefaults() { ORK_PARAMS_##Id(ORK_PARAM_DEFAULT) }             \
  };
// clang-format on
ORK_OPERATIONS(ORK_X)
#undef ORK_X
#undef ORK_PARAM_DEFAULT
#undef ORK_PARAM_WRITE
#undef ORK_PARAM_SETTERS
#undef ORK_PARAM_FIELD

}  // namespace ork::api
