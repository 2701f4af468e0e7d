// The two method skeletons of the HTTP API. Every gateway and device method
// handler is a business step run inside one of them; the skeleton reads the
// request, writes the log lines, builds the envelope and sends it signed.
//
//   gateway: code "9001" "UNKNOWN_ERROR" -> token check (optional) -> log the
//            request -> business step -> {"public_response":{code,msg},
//            "private_response":...} -> log "<label> Send:<T>" -> HttpSend.
//   device:  code "9001" "UNKNOWN_ERROR", subcode "", submsg "未处理" ->
//            log "<label> 请求: Body-<biz_content>" -> biz_content must be a
//            JSON object (else "1003" "缺失参数 - biz_content") -> log
//            "<label> Rece: [TOKEN:<token>]" -> business step (an exception
//            is logged "<label> Err: <message>" and the envelope as built is
//            still sent) -> data members plus code/msg/subcode/submsg ->
//            log "<label> Send: <T>" -> device HttpSend.
//
// All lines at llDebug in GDeviceLog. Steps run on the calling thread; the
// skeletons keep no state. A gateway business step that throws is left to
// the dispatcher (logged, answered 500).
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "endpoints/http_types.h"

namespace brivel {

// ---- gateway ----

struct GatewayAnswer {
  std::string code = "9001";
  std::string msg = "UNKNOWN_ERROR";
  boost::json::value private_response;  // null unless the business step fills it
  // When set, the canonical text of "private_response" (kept between calls,
  // as the device list is) written in place of `private_response`.
  std::shared_ptr<const CanonicalPiece> private_text;
};

struct GatewayCallInput {
  const HttpRequest& request;
  const std::string& app_auth_token;  // the parameter as sent
  const std::string& biz_content;     // the parameter as sent (not parsed)
};

// How the request is logged before the business step.
enum class GatewayRecLog {
  kBody,          // "<label> Rec:<biz_content>"
  kTokenAndBody,  // "<label> Rec: antu_token-<token> biz_content-<biz_content>"
  kNone,          // the step logs for itself
};

// True when some client holds the token (the caller decides about expiry).
using GatewayTokenCheck = std::function<bool(const std::string& token)>;
using GatewayStep = std::function<void(const GatewayCallInput& in, GatewayAnswer& answer)>;

// Runs the gateway skeleton. An empty `token_check` skips the token step
// (for the methods that do without a token); a failed check answers "1002"
// "Authorization_failure" without running the step. Returns true when the
// answer was written.
bool GatewayCall(const HttpRequest& Request, HttpResponse& Response, std::string_view signkey, std::string_view label,
                 GatewayRecLog rec_log, const GatewayTokenCheck& token_check, const GatewayStep& step);

// ---- device ----

struct DeviceAnswer {
  std::string code = "9001";
  std::string msg = "UNKNOWN_ERROR";
  std::string subcode;
  std::string submsg = "未处理";
  boost::json::object data;  // the method's members, at the top level beside code/msg

  // "code" "9000" "SUCCESS" with the business result.
  void Succeed(std::string_view sub, std::string_view text);
};

struct DeviceCallInput {
  const HttpRequest& request;
  const boost::json::object& biz;  // biz_content, parsed
  const std::string& token;        // member "token" read as text, untrimmed
};

enum class DeviceTokenLog {
  kToken,  // "<label> Rece: [TOKEN:<token>]"
  kNone,   // the step logs for itself (the handshake logs its serial number)
};

using DeviceStep = std::function<void(const DeviceCallInput& in, DeviceAnswer& answer)>;

// Runs the device skeleton; the step checks the token as its method requires.
// Returns true when the answer was written.
bool DeviceCall(const HttpRequest& Request, HttpResponse& Response, std::string_view device_signkey,
                std::string_view label, const DeviceStep& step, DeviceTokenLog token_log = DeviceTokenLog::kToken);

}  // namespace brivel
