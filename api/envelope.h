// The signed envelope of the HTTP API: how an answer is signed and written,
// and the request signature checks of the gateway and device routes.
//
// An answer goes out as its canonical text T (base/json_text.h) with one more
// member, "sign", appended last: SHA-1 over the ANSI bytes of T followed by
// the route's key, 40 lower-case hex digits. A client verifies it by cutting
// the final "sign" member off the body, which leaves exactly T.
//
// Keys are passed in by the caller (gateway: TRunPara::signkey, device:
// TRunPara::sDeviceSignkey). Log lines go to GDeviceLog; a key never appears
// in a log line, only MaskKey of it.
//
// All functions are reentrant; they share nothing but what is passed in.
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/helpers.h"
#include "endpoints/http_types.h"

namespace brivel {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// Gateway codes and messages ("public_response").
inline constexpr std::string_view kGwValidationError = "1001";
inline constexpr std::string_view kGwValidationErrorMsg = "Validation_error";
inline constexpr std::string_view kGwAuthFailure = "1002";
inline constexpr std::string_view kGwAuthFailureMsg = "Authorization_failure";
inline constexpr std::string_view kGwSuccess = "9000";
inline constexpr std::string_view kGwSuccessMsg = "SUCCESS";
inline constexpr std::string_view kGwUnknown = "9001";
inline constexpr std::string_view kGwUnknownMsg = "UNKNOWN_ERROR";

// Device codes and messages.
inline constexpr std::string_view kDevSignError = "1001";
inline constexpr std::string_view kDevSignErrorMsg = "签名(Sign)校验错误";
inline constexpr std::string_view kDevTokenUnknown = "1002";
inline constexpr std::string_view kDevTokenUnknownMsg = "失败[可能是TOKEN已失效,请重新握手注册]";
inline constexpr std::string_view kDevNoBizContent = "1003";
inline constexpr std::string_view kDevNoBizContentMsgCheck = "缺失参数(biz_content)";    // found by the signature check
inline constexpr std::string_view kDevNoBizContentMsgMethod = "缺失参数 - biz_content";  // found by a method
inline constexpr std::string_view kDevSuccess = "9000";
inline constexpr std::string_view kDevSuccessMsg = "SUCCESS";
inline constexpr std::string_view kDevUnknown = "9001";
inline constexpr std::string_view kDevUnknownMsg = "UNKNOWN_ERROR";
inline constexpr std::string_view kDevNotHandled = "未处理";

// A signed answer: T as UTF-8 (for logs), the signature, and the body.
struct SignedAnswer {
  std::string canonical;  // T, UTF-8 (the ANSI text read back)
  std::string sign;
  std::string body;  // T with "sign" appended last, UTF-8
};

// SHA-1 hex (lower case) of the ANSI text followed by the key's ANSI bytes.
std::string SignAnsi(std::string_view ansi, std::string_view key);

// nullopt when the answer is not JSON or not a JSON object (an answer
// without members to append "sign" to is never sent).
std::optional<SignedAnswer> SignAnswer(std::string_view json, std::string_view key);
SignedAnswer SignAnswer(const boost::json::object& answer, std::string_view key);

// THttpEvent.HttpSend: signs the answer with the gateway key and writes it
// (status 200, JSON content type). Not a JSON object: writes nothing, false.
bool HttpSend(HttpResponse& Response, std::string_view sSend, std::string_view signkey);
// Writes an already signed answer.
void WriteSigned(HttpResponse& Response, const SignedAnswer& answer);

// THttpEvent_Device.HttpSend: the same with the device key; an exception is
// logged "HttpSend Err:<message>" at llAlert and nothing is written.
bool DeviceHttpSend(HttpResponse& Response, std::string_view sSend, std::string_view device_signkey);
bool DeviceHttpSend(HttpResponse& Response, const boost::json::object& answer, std::string_view device_signkey);

// The texts the request signatures cover (before the key).
std::string GatewaySignedText(const HttpRequest& Request);
std::string DeviceSignedText(const HttpRequest& Request);
// SHA-1 hex (lower case) over ANSI(text) followed by ANSI(key).
std::string RequestSign(std::string_view text, std::string_view key);

// THttpEvent.validation: true when "sign" matches exactly (lower-case hex).
// Otherwise logs "Validation_error : Recive-[<sign>] signKey-[<masked>]
// Cala-[<computed>] " and answers the signed "1001" gateway envelope.
// An exception is logged "THttpEvent.validation Err - <message>" at llAlert
// and ends the request with nothing written.
bool GatewayValidation(const HttpRequest& Request, HttpResponse& Response, std::string_view signkey);

// THttpEvent_Device.Validation: checks "sign" (mismatch: logs
// "Validation_Device_error : ..." and answers "1001"), then logs
// "<method> 请求: Body-<biz_content>" and requires biz_content to be a JSON
// object (else answers "1003" "缺失参数(biz_content)"). True lets the method run.
// An exception is logged "THttpEvent_Device.Validation Err - <message>" at
// llAlert and ends the request with nothing written.
// With `max_clock_skew_s` above 0 ([DEVICE] iMaxClockSkew), a correctly signed
// request whose "timestamp" (Unix seconds or "yyyy-mm-dd hh:nn:ss") is missing
// or further than that from the service's time is refused like a wrong
// signature, with the line "Validation_Device_error : timestamp[...] ...".
bool DeviceValidation(const HttpRequest& Request, HttpResponse& Response, std::string_view device_signkey,
                      int max_clock_skew_s = 0);

}  // namespace brivel
