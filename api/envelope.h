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
#include "base/json_text.h"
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

// A signed answer: the body, and T as UTF-8 (for logs) within it.
struct SignedAnswer {
  std::string body;  // T with "sign" appended last, UTF-8 (the ANSI text read back)
  std::string sign;
  // T (UTF-8) is the body's first canonical_size - 1 bytes followed by "}".
  size_t canonical_size = 0;

  std::string_view CanonicalHead() const { return std::string_view(body).substr(0, canonical_size - 1); }
  std::string Canonical() const { return std::string(CanonicalHead()) + "}"; }
};

// SHA-1 hex (lower case) of the ANSI text followed by the key's ANSI bytes.
std::string SignAnsi(std::string_view ansi, std::string_view key);

// nullopt when the answer is not JSON or not a JSON object (an answer
// without members to append "sign" to is never sent).
std::optional<SignedAnswer> SignAnswer(std::string_view json, std::string_view key);
SignedAnswer SignAnswer(const boost::json::object& answer, std::string_view key);
// Signs T given in both forms: `ansi` (what the signature covers) and
// `utf8`, the same text read back (AnsiToUtf8(ansi)). REQUIRES: T is a
// canonical object text "{...}".
SignedAnswer SignCanonicalText(std::string_view ansi, std::string utf8, std::string_view key);

// The canonical text of the gateway envelope
// {"private_response":P,"public_response":{"code":C,"msg":M}}, written from
// P's canonical text without building the envelope as a JSON value.
CanonicalPiece GatewayEnvelopeText(const CanonicalPiece& private_response, std::string_view code, std::string_view msg);

// biz_content parsed, shared by the signature check and the method skeleton
// of one request so that it is parsed once: each thread keeps its last parse
// and hands it out again for the same text. Null when the text is not JSON.
// The value stays valid on this thread until its next call with another
// text, or ReleaseParsedBiz().
const boost::json::value* ParsedBizContent(std::string_view text);
// Drops the thread's kept parse (a body may be up to 1 MiB).
void ReleaseParsedBiz();

// THttpEvent.HttpSend: signs the answer with the gateway key and writes it
// (status 200, JSON content type). Not a JSON object: writes nothing, false.
bool HttpSend(HttpResponse& Response, std::string_view sSend, std::string_view signkey);
// Writes an already signed answer.
void WriteSigned(HttpResponse& Response, const SignedAnswer& answer);
void WriteSigned(HttpResponse& Response, SignedAnswer&& answer);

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
