#include "api/envelope.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <exception>
#include <optional>

#include "base/clock.h"
#include "base/date_time.h"
#include "base/json_text.h"
#include "base/helpers.h"
#include "base/json_read.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/text.h"

namespace brivel {

namespace json = boost::json;

namespace {

// Re-serialised, sorted and signed like every answer.
constexpr std::string_view kGatewaySignFailureBody =
    R"({"public_response":{"code":"1001", "msg":"Validation_error" },"private_response":null})";

// T is a compact object text "{...}"; "sign" goes in front of the final brace
// so the top level is not re-sorted and T stays a prefix of the body.
std::string AppendSign(const std::string& canonical_ansi, const std::string& sign) {
  std::string out;
  out.reserve(canonical_ansi.size() + 52);
  out.append(canonical_ansi, 0, canonical_ansi.size() - 1);
  if (canonical_ansi.size() > 2) out.push_back(',');
  out += "\"sign\":\"";
  out += sign;
  out += "\"}";
  return out;
}

SignedAnswer SignCanonical(const std::string& canonical_ansi, std::string_view key) {
  SignedAnswer a;
  a.sign = SignAnsi(canonical_ansi, key);
  const std::string body_ansi = AppendSign(canonical_ansi, a.sign);
  a.body = AnsiToUtf8(body_ansi);
  // The appended member is ASCII, so T's UTF-8 form is the body's prefix:
  // one code page conversion instead of two.
  const size_t appended = body_ansi.size() - (canonical_ansi.size() - 1);
  a.canonical = a.body.substr(0, a.body.size() - appended) + "}";
  return a;
}

void LogDebug(const std::string& line) { GDeviceLog().AddLog(llDebug, line); }

json::object DeviceEnvelope(std::string_view code, std::string_view msg) {
  json::object o;
  o["code"] = code;
  o["msg"] = msg;
  o["subcode"] = "";
  o["submsg"] = kDevNotHandled;
  return o;
}

}  // namespace

std::string SignAnsi(std::string_view ansi, std::string_view key) {
  std::string bytes;
  const std::string key_ansi = Utf8ToAnsi(key);
  bytes.reserve(ansi.size() + key_ansi.size());
  bytes.append(ansi);
  bytes.append(key_ansi);
  return Sha1HexLower(bytes);
}

std::optional<SignedAnswer> SignAnswer(std::string_view text, std::string_view key) {
  boost::system::error_code ec;
  const json::value v = ParseJsonText(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return SignAnswer(v.get_object(), key);
}

SignedAnswer SignAnswer(const json::object& answer, std::string_view key) {
  return SignCanonical(CanonicalAnsi(json::value(answer)), key);
}

void WriteSigned(HttpResponse& Response, const SignedAnswer& answer) {
  Response.status = 200;
  Response.content_type = std::string(kJsonContentType);
  Response.body = answer.body;
}

bool HttpSend(HttpResponse& Response, std::string_view sSend, std::string_view signkey) {
  const auto signed_answer = SignAnswer(sSend, signkey);
  if (!signed_answer) return false;
  WriteSigned(Response, *signed_answer);
  return true;
}

bool DeviceHttpSend(HttpResponse& Response, std::string_view sSend, std::string_view device_signkey) {
  return LogFailure(GDeviceLog(), llAlert, "HttpSend Err:", [&] { return HttpSend(Response, sSend, device_signkey); });
}

bool DeviceHttpSend(HttpResponse& Response, const json::object& answer, std::string_view device_signkey) {
  return LogFailure(GDeviceLog(), llAlert,
                    "HttpSend Err:", [&] { WriteSigned(Response, SignAnswer(answer, device_signkey)); });
}

std::string GatewaySignedText(const HttpRequest& rq) {
  std::string t;
  t.reserve(256 + rq.Param("biz_content").size());
  t += "app_id=" + rq.Param("app_id");
  t += "method=" + rq.Param("method");
  t += "format=" + rq.Param("format");
  t += "charset=" + rq.Param("charset");
  t += "sign_type=" + rq.Param("sign_type");
  t += "timestamp=" + rq.Param("timestamp");
  t += "version=" + rq.Param("version");
  t += "app_auth_token=" + rq.Param("app_auth_token");
  t += "biz_content=" + rq.Param("biz_content");
  return t;
}

std::string DeviceSignedText(const HttpRequest& rq) {
  return "method=" + rq.Param("method") + "timestamp=" + rq.Param("timestamp") + "version=" + rq.Param("version") +
         "biz_content=" + rq.Param("biz_content");
}

std::string RequestSign(std::string_view text, std::string_view key) { return SignAnsi(Utf8ToAnsi(text), key); }

bool GatewayValidation(const HttpRequest& Request, HttpResponse& Response, std::string_view signkey) {
  try {
    const std::string& sign = Request.Param("sign");
    const std::string cala = RequestSign(GatewaySignedText(Request), signkey);
    if (cala == sign) return true;
    LogDebug("Validation_error : Recive-[" + MaskSign(sign) + "] signKey-[" + MaskKey(signkey) + "] Cala-[" +
             MaskSign(cala) + "] ");
    HttpSend(Response, kGatewaySignFailureBody, signkey);
  } catch (const std::exception& e) {
    GDeviceLog().AddLog(llAlert, std::string("THttpEvent.validation Err - ") + e.what());
  }
  return false;
}

namespace {

// The request's "timestamp" in Unix seconds: digits are seconds (13 or more
// digits milliseconds), anything else a local date-time.
std::optional<int64_t> RequestUnixSeconds(std::string_view text) {
  const std::string_view t = TrimView(text);
  if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (t.size() > 18) return std::nullopt;
    const int64_t n = std::stoll(std::string(t));
    return t.size() >= 13 ? n / 1000 : n;
  }
  const auto dt = DateTime::Parse(t);
  if (!dt) return std::nullopt;
  return dt->ToUnixSeconds();
}

}  // namespace

bool DeviceValidation(const HttpRequest& Request, HttpResponse& Response, std::string_view device_signkey,
                      int max_clock_skew_s) {
  try {
    const std::string& sign = Request.Param("sign");
    const std::string cala = RequestSign(DeviceSignedText(Request), device_signkey);
    if (cala != sign) {
      LogDebug("Validation_Device_error : Recive-[" + MaskSign(sign) + "] signKey-[" + MaskKey(device_signkey) +
               "] Cala-[" + MaskSign(cala) + "] ");
      DeviceHttpSend(Response, DeviceEnvelope(kDevSignError, kDevSignErrorMsg), device_signkey);
      return false;
    }
    if (max_clock_skew_s > 0) {
      const std::string& stamp = Request.Param("timestamp");
      const auto at = RequestUnixSeconds(stamp);
      const int64_t now = Clock().Now().ToUnixSeconds();
      if (!at || *at < now - max_clock_skew_s || *at > now + max_clock_skew_s) {
        LogDebug("Validation_Device_error : timestamp[" + stamp + "] 超出允许的时间偏差[" +
                 std::to_string(max_clock_skew_s) + "s]");
        DeviceHttpSend(Response, DeviceEnvelope(kDevSignError, kDevSignErrorMsg), device_signkey);
        return false;
      }
    }
    const std::string& biz = Request.Param("biz_content");
    LogDebug(Request.Param("method") + " 请求: Body-" + MaskTokensInJson(biz));
    boost::system::error_code ec;
    const json::value parsed = ParseJsonText(biz, ec);
    if (ec || !parsed.is_object()) {
      DeviceHttpSend(Response, DeviceEnvelope(kDevNoBizContent, kDevNoBizContentMsgCheck), device_signkey);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    GDeviceLog().AddLog(llAlert, std::string("THttpEvent_Device.Validation Err - ") + e.what());
  }
  return false;
}

}  // namespace brivel
