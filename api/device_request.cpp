/*
 * Reads biz_content members for the device methods and runs their business steps with the run
 * context. Member treats null like absence. ReadNumber turns an int64, a double or a numeric
 * string into a Number, and BizInteger and BizMoney apply their range checks to it, reporting
 * failures through Unreadable as BizMemberError. CallWithContext looks up the run context once per
 * call and passes the step to DeviceCall, signed with the run parameters' device key.
 */
#include "api/device_request.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "base/json_text.h"
#include "api/envelope.h"
#include "app/run_context.h"
#include "base/text.h"

namespace brivel::api {

namespace json = boost::json;

namespace {

// A null member counts as absent, so the caller's default applies to both.
const json::value* Member(const json::object& biz, std::string_view name) {
  const json::value* v = biz.if_contains(name);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// Builds messages such as "'type' is not a number", which the skeleton logs after the label.
[[noreturn]] void Unreadable(std::string_view name, std::string_view why) {
  throw BizMemberError("'" + std::string(name) + "' " + std::string(why));
}

// The member as a double, or as an exact integer when it is one.
struct Number {
  bool exact = false;
  int64_t integer = 0;
  double real = 0;
};

// Boost.JSON stores an integer as uint64 only when it does not fit int64, so that kind is always
// out of range (e.g. 18446744073709551615). A string is tried as an integer first, then as a real,
// so "1e3" becomes 1000.0. Booleans, objects and arrays are not numbers. Unreadable never returns,
// so no case runs on into the next.
Number ReadNumber(const json::value& v, std::string_view name) {
  Number n;
  switch (v.kind()) {
    case json::kind::int64:
      n.exact = true;
      n.integer = v.get_int64();
      return n;
    case json::kind::uint64:
      Unreadable(name, "is out of range");
    case json::kind::double_:
      n.real = v.get_double();
      break;
    case json::kind::string: {
      const json::string& s = v.get_string();
      const std::string_view t(s.data(), s.size());
      if (const std::optional<int64_t> i = ParseInt64(t)) {
        n.exact = true;
        n.integer = *i;
        return n;
      }
      const std::optional<double> d = ParseDouble(t);
      if (!d) Unreadable(name, "is not a number");
      n.real = *d;
      break;
    }
    default:
      Unreadable(name, "is not a number");
  }
  // Only reals reach this check; a real that is not finite is refused as out of range.
  if (!std::isfinite(n.real)) Unreadable(name, "is out of range");
  return n;
}

}  // namespace

bool CallWithContext(const HttpRequest& Request, HttpResponse& Response, std::string_view label,
                     const ContextStep& step, DeviceTokenLog token_log) {
  TAppRunClass* ctx = GAppRunClass();
  if (ctx == nullptr) {
    Response = HttpResponse::Error(404);
    return false;
  }
  return DeviceCall(
      Request, Response, ctx->RunPara().sDeviceSignkey, label,
      [ctx, &step](const DeviceCallInput& in, DeviceAnswer& a) { step(*ctx, in, a); }, token_log);
}

std::string BizText(const json::object& biz, std::string_view name) {
  const json::value* v = Member(biz, name);
  return v == nullptr ? std::string() : JsonAsText(*v);
}

// A real is cut toward zero, so 350.9 gives 350 and -2.7 gives -2. Then the value must lie in [lo,
// hi]. With hi = INT64_MAX / 10000, 922337203685478 is refused.
int64_t BizInteger(const json::object& biz, std::string_view name, int64_t dflt, int64_t lo, int64_t hi) {
  const json::value* v = Member(biz, name);
  if (v == nullptr) return dflt;
  const Number n = ReadNumber(*v, name);
  int64_t value = n.integer;
  if (!n.exact) {
    const double whole = std::trunc(n.real);
    // 2^63 is the first double an int64 cannot hold.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) Unreadable(name, "is out of range");
    value = static_cast<int64_t>(whole);
  }
  if (value < lo || value > hi) Unreadable(name, "is out of range");
  return value;
}

// An integer is multiplied by kScale, so it is checked first so that the product cannot overflow.
// Reals go to TryFromDouble, which rounds, e.g. 12.5 gives raw 125000, and refuses values it
// cannot hold.
Currency BizMoney(const json::object& biz, std::string_view name, Currency dflt) {
  const json::value* v = Member(biz, name);
  if (v == nullptr) return dflt;
  const Number n = ReadNumber(*v, name);
  if (n.exact) {
    if (n.integer > INT64_MAX / Currency::kScale || n.integer < INT64_MIN / Currency::kScale) {
      Unreadable(name, "is out of range");
    }
    return Currency::FromInt(n.integer);
  }
  const std::optional<Currency> c = Currency::TryFromDouble(n.real);
  if (!c) Unreadable(name, "is out of range");
  return *c;
}

// Null and non-array members both give nullptr; a string holding "[]" is not an array.
const json::array* BizArray(const json::object& biz, std::string_view name) {
  const json::value* v = biz.if_contains(name);
  return v == nullptr ? nullptr : v->if_array();
}

void AnswerTokenUnknownInSubcode(DeviceAnswer& answer) { SetResult(answer, "01", kDevTokenUnknownMsg); }

// Leaves subcode and submsg as they are.
void AnswerTokenUnknownInCode(DeviceAnswer& answer) {
  answer.code = kDevTokenUnknown;
  answer.msg = kDevTokenUnknownMsg;
}

void SetResult(DeviceAnswer& answer, std::string_view subcode, std::string_view text) {
  answer.subcode = subcode;
  answer.submsg = text;
}

}  // namespace brivel::api
