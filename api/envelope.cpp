#include "api/envelope.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <exception>
#include <optional>

#include "base/clock.h"
#include "base/date_time.h"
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

// The UTF-8 form of a canonical ANSI text: the same bytes when it is ASCII.
std::string ReadBack(std::string ansi) {
  if (IsAsciiText(ansi)) return ansi;
  return AnsiToUtf8(ansi);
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
  std::string ansi = CanonicalAnsi(json::value(answer));
  std::string utf8 = ReadBack(ansi);
  return SignCanonicalText(ansi, std::move(utf8), key);
}

// "sign" goes in front of the final brace, so the top level is not re-sorted
// and T stays a prefix of the body. The appended member is ASCII, so it reads
// the same in both code pages: T is converted once, never the body.
SignedAnswer SignCanonicalText(std::string_view ansi, std::string utf8, std::string_view key) {
  SignedAnswer a;
  a.sign = SignAnsi(ansi, key);
  a.canonical_size = utf8.size();
  a.body = std::move(utf8);
  a.body.pop_back();
  a.body.reserve(a.body.size() + 52);
  if (a.canonical_size > 2) a.body.push_back(',');
  a.body += "\"sign\":\"";
  a.body += a.sign;
  a.body += "\"}";
  return a;
}

CanonicalPiece GatewayEnvelopeText(const CanonicalPiece& private_response, std::string_view code,
                                   std::string_view msg) {
  // Members in canonical order ("private_response" sorts first). Compacting
  // and the code page act inside string values only, so the pieces are
  // taken to canonical form one by one.
  constexpr std::string_view kHead = R"({"private_response":)";
  std::string tail = R"(,"public_response":{"code":)";
  AppendJsonString(tail, code);
  tail += R"(,"msg":)";
  AppendJsonString(tail, msg);
  tail += "}}";
  const std::string tail_ansi = CompactText(Utf8ToAnsi(tail));
  CanonicalPiece t;
  t.ansi.reserve(kHead.size() + private_response.ansi.size() + tail_ansi.size());
  t.ansi += kHead;
  t.ansi += private_response.ansi;
  t.ansi += tail_ansi;
  t.utf8.reserve(kHead.size() + private_response.utf8.size() + tail_ansi.size() + 16);
  t.utf8 += kHead;
  t.utf8 += private_response.utf8;
  t.utf8 += ReadBack(tail_ansi);
  return t;
}

namespace {

// Bodies above this are parsed for each use rather than kept (a thread would
// otherwise hold up to a body limit of parsed JSON until its next request).
constexpr size_t kKeptBizLimit = 64 * 1024;

struct KeptBiz {
  bool valid = false;  // `text` and `value` describe the last parse
  bool ok = false;
  std::string text;
  json::value value;
};

KeptBiz& ThreadBiz() {
  thread_local KeptBiz kept;
  return kept;
}

}  // namespace

const json::value* ParsedBizContent(std::string_view text) {
  KeptBiz& kept = ThreadBiz();
  if (kept.valid && kept.text == text) return kept.ok ? &kept.value : nullptr;
  boost::system::error_code ec;
  kept.value = ParseJsonText(text, ec);
  kept.ok = !ec;
  // A large text is not kept for a second call: the next call parses again.
  kept.valid = text.size() <= kKeptBizLimit;
  if (kept.valid) kept.text.assign(text);
  return kept.ok ? &kept.value : nullptr;
}

void ReleaseParsedBiz() {
  KeptBiz& kept = ThreadBiz();
  kept.valid = false;
  kept.value = nullptr;
  if (kept.text.capacity() > 4096) kept.text = std::string();
}

void WriteSigned(HttpResponse& Response, const SignedAnswer& answer) {
  Response.status = 200;
  Response.content_type = std::string(kJsonContentType);
  Response.body = answer.body;
}

void WriteSigned(HttpResponse& Response, SignedAnswer&& answer) {
  Response.status = 200;
  Response.content_type = std::string(kJsonContentType);
  Response.body = std::move(answer.body);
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
    const json::value* parsed = ParsedBizContent(biz);
    if (parsed == nullptr || !parsed->is_object()) {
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
