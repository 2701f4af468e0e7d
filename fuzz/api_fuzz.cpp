// libFuzzer target: the API's reading of a request, from form parameters to
// the members of biz_content, and the signed answer.
//
// The input is a query string and a form body (split at the first newline).
// The request goes through the device signature check (with and without the
// clock-skew check) and the device skeleton, whose step reads every member of
// biz_content as text, integer, amount and array the way the methods do; and
// through the gateway check and skeleton. Since no fuzzer finds a SHA-1, a
// flag makes the harness put the right signature in front of the form, so
// that the paths behind the check are reached too. Every answer written must
// be a JSON object whose "sign" is the signature of the rest of it.
//
// Input: byte 0 flags (bit 0: sign the request correctly; bit 1: clock-skew
// check on; bit 2: "timestamp" is the current time; bit 3: gateway route too),
// the rest is "<query>\n<body>".
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "api/device_request.h"
#include "api/envelope.h"
#include "api/method_skeleton.h"
#include "base/json_read.h"
#include "base/json_text.h"
#include "base/text.h"
#include "endpoints/http_types.h"

// The harness runs the skeletons directly and never the context step
// (CallWithContext), so the run context is never there.
namespace brivel {
class TAppRunClass;
TAppRunClass* GAppRunClass() { return nullptr; }
}  // namespace brivel

namespace {

namespace json = boost::json;
using brivel::HttpRequest;
using brivel::HttpResponse;

constexpr std::string_view kDeviceKey = "fuzz-device-key-0123456789";
constexpr std::string_view kGatewayKey = "fuzz-gateway-key";

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "api_fuzz: %s [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A written answer is a signed JSON object: the body with its final "sign"
// member cut off is the canonical text, and "sign" is its signature.
void CheckAnswer(const HttpResponse& r, std::string_view key) {
  if (r.status != 200) Fail("status");
  boost::system::error_code ec;
  const json::value v = brivel::ParseJsonText(r.body, ec);
  if (ec || !v.is_object()) Fail("answer is not a JSON object", r.body);
  const json::value* sign = v.get_object().if_contains("sign");
  if (sign == nullptr || !sign->is_string() || sign->get_string().size() != 40) Fail("answer sign", r.body);
  const size_t cut = r.body.rfind(",\"sign\":\"");
  if (cut == std::string::npos) Fail("sign not last", r.body);
  const std::string canonical = r.body.substr(0, cut) + "}";
  if (brivel::SignAnsi(brivel::Utf8ToAnsi(canonical), key) != std::string_view(sign->get_string())) {
    Fail("signature does not cover the answer", r.body);
  }
}

// What the methods do with biz_content: every member read every way.
void ReadMembers(const brivel::DeviceCallInput& in, brivel::DeviceAnswer& answer) {
  for (const auto& member : in.biz) {
    const std::string_view name = member.key();
    (void)brivel::api::BizText(in.biz, name);
    (void)brivel::api::BizArray(in.biz, name);
    try {
      const int64_t i = brivel::api::BizInteger(in.biz, name, 0);
      const int64_t j = brivel::api::BizInteger(in.biz, name, 7, 0, 65535);
      if (j < 0 || j > 65535) Fail("integer outside its range", name);
      (void)i;
    } catch (const brivel::api::BizMemberError&) {
    }
    try {
      (void)brivel::api::BizMoney(in.biz, name, brivel::Currency());
    } catch (const brivel::api::BizMemberError&) {
    }
  }
  answer.data["echo"] = brivel::api::BizText(in.biz, "tagcode");
  brivel::api::SetResult(answer, "00", in.token);
  (void)brivel::api::BizInteger(in.biz, "amount", 0, 0, 100000);  // may throw: the skeleton logs it
}

void CheckSignedText(const HttpRequest& rq) {
  // The signed text is exactly what the parameters say.
  const std::string t = brivel::DeviceSignedText(rq);
  if (t.rfind("method=" + rq.Param("method"), 0) != 0) Fail("device signed text");
  (void)brivel::GatewaySignedText(rq);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = input[0];
  const std::string_view rest(reinterpret_cast<const char*>(input + 1), size - 1);
  const size_t nl = rest.find('\n');
  std::string query(rest.substr(0, nl));
  std::string body(nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1));
  if (flags & 4) {
    // A timestamp the skew check accepts, in front so that it wins.
    body = "timestamp=" + std::to_string(std::time(nullptr)) + "&" + body;
  }

  HttpRequest unsigned_rq("POST", "/device.do?" + query, body);
  CheckSignedText(unsigned_rq);
  if (flags & 1) {
    // The first value of a name wins: put the right signatures in front.
    const std::string device_sign = brivel::RequestSign(brivel::DeviceSignedText(unsigned_rq), kDeviceKey);
    body = "sign=" + device_sign + "&" + body;
  }
  const HttpRequest rq("POST", "/device.do?" + query, body);

  HttpResponse r;
  const int skew = (flags & 2) ? 300 : 0;
  if (brivel::DeviceValidation(rq, r, kDeviceKey, skew)) {
    if (rq.Param("sign") != brivel::RequestSign(brivel::DeviceSignedText(rq), kDeviceKey)) {
      Fail("a wrong signature passed");
    }
    if (!r.body.empty()) Fail("answer written for a request let through");
    HttpResponse call;
    if (brivel::DeviceCall(rq, call, kDeviceKey, "fuzz", ReadMembers)) CheckAnswer(call, kDeviceKey);
  } else if (!r.body.empty()) {
    CheckAnswer(r, kDeviceKey);
  }

  if (flags & 8) {
    std::string gw_body = body;
    if (flags & 1) {
      gw_body = "sign=" + brivel::RequestSign(brivel::GatewaySignedText(rq), kGatewayKey) + "&" + body;
    }
    const HttpRequest gw("POST", "/gateway.do?" + query, gw_body);
    HttpResponse g;
    if (brivel::GatewayValidation(gw, g, kGatewayKey)) {
      HttpResponse call;
      brivel::GatewayCall(
          gw, call, kGatewayKey, "fuzz", brivel::GatewayRecLog::kTokenAndBody,
          [](const std::string& token) { return token.size() % 2 == 0; },
          [](const brivel::GatewayCallInput& in, brivel::GatewayAnswer& a) {
            boost::system::error_code ec;
            json::value v = brivel::ParseJsonText(in.biz_content, ec);
            a.code = "9000";
            if (!ec) a.private_response = std::move(v);
          });
      CheckAnswer(call, kGatewayKey);
    } else if (!g.body.empty()) {
      CheckAnswer(g, kGatewayKey);
    }
  }
  return 0;
}
