// What the device methods share beyond the skeleton (method_skeleton.h): the
// run context, reading the members of biz_content, and the answers to a
// token that no terminal holds.
//
// Reading rule: an absent member, or one holding null, takes the method's
// default. A number may also come as a string holding one (" 350 "). A member
// that cannot be read as what the method expects (an object where a number
// belongs, a number out of range) throws BizMemberError; the device skeleton
// logs it "<label> Err: <message>" and sends the envelope as far as it was
// built, so such a request changes nothing.
//
// All functions are reentrant; only CallWithContext reads process state
// (GAppRunClass()).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/method_skeleton.h"
#include "base/currency.h"

namespace brivel {
class TAppRunClass;
}

namespace brivel::api {

// A device method's business step over the run context.
using ContextStep = std::function<void(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& answer)>;

// Runs `step` in the device skeleton, signed with the run parameters' device
// key. Without a run context (the service is stopping) answers 404, as the
// dispatcher does before one exists.
bool CallWithContext(const HttpRequest& Request, HttpResponse& Response, std::string_view label,
                     const ContextStep& step, DeviceTokenLog token_log = DeviceTokenLog::kToken);

class BizMemberError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member read as text (JsonAsText: numbers in canonical form, objects as
// JSON); "" when absent.
std::string BizText(const boost::json::object& biz, std::string_view name);

// The member as an integer: integers as they are, reals and numeric strings
// by their integer part. Throws BizMemberError for other kinds, for text that
// is not a number and for values outside [lo, hi].
int64_t BizInteger(const boost::json::object& biz, std::string_view name, int64_t dflt, int64_t lo = INT64_MIN,
                   int64_t hi = INT64_MAX);

// The member as an amount rounded to four decimals. Throws BizMemberError as
// BizInteger does, and for a value a Currency cannot hold.
Currency BizMoney(const boost::json::object& biz, std::string_view name, Currency dflt);

// The member when it is a JSON array, else nullptr.
const boost::json::array* BizArray(const boost::json::object& biz, std::string_view name);

// Unknown-token answers: "subcode" "01" with the text in "submsg" and the
// envelope code left as the method's table says ("9001", or "9000" for
// metering), or "code" "1002" with the text in "msg".
void AnswerTokenUnknownInSubcode(DeviceAnswer& answer);
void AnswerTokenUnknownInCode(DeviceAnswer& answer);

// The business result ("subcode", "submsg"); "code" stays as it is.
void SetResult(DeviceAnswer& answer, std::string_view subcode, std::string_view text);

}  // namespace brivel::api
