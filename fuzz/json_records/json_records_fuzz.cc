// Service records and free-form JSON values read from a body.
//
// Every record type decodes the input (NUL bytes at both ends dropped, as
// the byte-stream reader does). Where that succeeds, writing the record and
// reading it back gives the same record: the same labelled form (date-times
// are written to the millisecond, so they compare at that precision), the
// same JSON, and from then on exactly the same record. A free-form value
// keeps its canonical text through a second reading.
#include <string>

#include "api/json_value.h"
#include "api/records.h"
#include "fuzz_target.h"

namespace ork::fuzz {
namespace {

using api::JsonNode;

template <class R>
void RoundTrip(const char* type, const JsonNode& node) {
  R first;
  if (first.DecodeJson(node)) return;
  (void)first.Validate();
  const std::string written = first.MarshalBinary();
  R second;
  if (Error err = second.UnmarshalBinary(written)) {
    Fail(__FILE__, __LINE__,
         std::string(type) + " cannot read its own JSON " + Show(written) + ": " + err.Text());
    return;
  }
  FUZZ_CHECK(second.GoString() == first.GoString(),
             std::string(type) + " changed on the way: " + Show(first.GoString()) + " became " +
                 Show(second.GoString()));
  const std::string again = second.MarshalBinary();
  FUZZ_CHECK(again == written,
             std::string(type) + " writes " + Show(written) + " then " + Show(again));
  R third;
  FUZZ_CHECK(!third.UnmarshalBinary(again) && third == second,
             std::string(type) + " differs after a second reading of " + Show(again));
  // The form without HTML escapes reads back the same.
  R plain;
  const std::string unescaped = second.MarshalJson(false);
  FUZZ_CHECK(!plain.UnmarshalBinary(unescaped) && plain == second,
             std::string(type) + " differs when read from " + Show(unescaped));
}

void FreeForm(std::string_view data) {
  auto value = api::JsonValue::Parse(data);
  if (!value) return;
  const std::string dumped = value->Dump();
  auto again = api::JsonValue::Parse(dumped);
  if (!again) {
    Fail(__FILE__, __LINE__,
         "cannot read its own JSON " + Show(dumped) + ": " + again.error().Text());
    return;
  }
  FUZZ_CHECK(again->Dump() == dumped,
             "free-form " + Show(dumped) + " became " + Show(again->Dump()));
  auto escaped = api::JsonValue::Parse(value->Dump(true));
  FUZZ_CHECK(escaped && escaped->Dump() == dumped,
             "free-form with HTML escapes " + Show(value->Dump(true)) + " reads differently");
}

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(json_records) {
  using namespace ork::api;
  ork::fuzz::FreeForm(data);
  auto node = ParseJson(internal::TrimNul(data));
  if (!node) return;
#define ORK_ROUND_TRIP(R) ork::fuzz::RoundTrip<R>(#R, *node);
  ORK_ROUND_TRIP(Httperror)
  ORK_ROUND_TRIP(User)
  ORK_ROUND_TRIP(Environment)
  ORK_ROUND_TRIP(BucketAttributes)
  ORK_ROUND_TRIP(BucketPermissions)
  ORK_ROUND_TRIP(Changecount)
  ORK_ROUND_TRIP(Badge)
  ORK_ROUND_TRIP(BadgeAssign)
  ORK_ROUND_TRIP(Release)
  ORK_ROUND_TRIP(Bucket)
  ORK_ROUND_TRIP(BucketCreate)
  ORK_ROUND_TRIP(Permission)
  ORK_ROUND_TRIP(PermissionCreate)
  ORK_ROUND_TRIP(PermissionUpdate)
  ORK_ROUND_TRIP(Entry)
  ORK_ROUND_TRIP(EntryCreateByPath)
  ORK_ROUND_TRIP(EntryUpdate)
  ORK_ROUND_TRIP(ReleaseentryCreate)
  ORK_ROUND_TRIP(ReleaseCreate)
  ORK_ROUND_TRIP(ReleaseUpdate)
  ORK_ROUND_TRIP(Releaseentry)
  ORK_ROUND_TRIP(Promotebucket)
  ORK_ROUND_TRIP(PromoteBucketResponse)
  ORK_ROUND_TRIP(Promotion)
#undef ORK_ROUND_TRIP
}
