/*
 * Runs the path shared by every gateway and device method: read the request parameters, log the
 * request, let a business step fill an answer struct, build the envelope, sign it with the given
 * key, log the Send line and write the response. The gateway path can stop at a token check. The
 * device path requires biz_content to be a JSON object. It also catches an exception from the step
 * and still sends the envelope as the step left it.
 */
#include "api/method_skeleton.h"

#include <exception>
#include <string>

#include "api/envelope.h"
#include "base/json_read.h"
#include "base/json_text.h"
#include "base/log.h"

namespace brivel {

namespace json = boost::json;

namespace {

// Every skeleton line goes out at llDebug, which is the level the test observer keeps.
void LogDebug(const std::string& line) { GDeviceLog().AddLog(llDebug, line); }

}  // namespace

bool GatewayCall(const HttpRequest& Request, HttpResponse& Response, std::string_view signkey, std::string_view label,
                 GatewayRecLog rec_log, const GatewayTokenCheck& token_check, const GatewayStep& step) {
  // The label is copied once so the log lines can be built with std::string concatenation.
  const std::string lbl(label);
  GatewayAnswer answer;
  const std::string& token = Request.Param("app_auth_token");
  // An empty check skips this branch. A failed check never runs the step and leaves
  // private_response null, so the client gets "1002" with "private_response":null.
  if (token_check && !token_check(token)) {
    answer.code = kGwAuthFailure;
    answer.msg = kGwAuthFailureMsg;
  } else {
    const std::string& biz = Request.Param("biz_content");
    // The two log forms exclude each other, and kNone writes no Rec line at all.
    if (rec_log == GatewayRecLog::kBody) LogDebug(lbl + " Rec:" + MaskTokensInJson(biz));
    if (rec_log == GatewayRecLog::kTokenAndBody) {
      LogDebug(lbl + " Rec: antu_token-" + MaskKey(token) + " biz_content-" + MaskTokensInJson(biz));
    }
    if (step) step(GatewayCallInput{Request, token, biz}, answer);
  }
  // When private_text is set it wins over private_response. Both paths produce the same bytes, as
  // the pieces test checks.
  const CanonicalPiece text =
      answer.private_text ? GatewayEnvelopeText(*answer.private_text, answer.code, answer.msg)
                          : GatewayEnvelopeText(CanonicalPieceOf(answer.private_response), answer.code, answer.msg);
  SignedAnswer signed_answer = SignCanonicalText(text.ansi, text.utf8, signkey);
  // The appended "}" closes the head, so the logged text equals the envelope without its sign
  // member.
  LogDebug(lbl + " Send:" + MaskTokensInJson(signed_answer.CanonicalHead()) + "}");
  WriteSigned(Response, std::move(signed_answer));
  // This is reached on every path; anything thrown while signing or writing propagates to the
  // caller.
  return true;
}

void DeviceAnswer::Succeed(std::string_view sub, std::string_view text) {
  code = kDevSuccess;
  msg = kDevSuccessMsg;
  subcode = sub;
  submsg = text;
}

bool DeviceCall(const HttpRequest& Request, HttpResponse& Response, std::string_view device_signkey,
                std::string_view label, const DeviceStep& step, DeviceTokenLog token_log) {
  const std::string lbl(label);
  DeviceAnswer answer;
  const std::string& biz_text = Request.Param("biz_content");
  // The request is logged before parsing, so a 1003 answer still has this line.
  LogDebug(lbl + " 请求: Body-" + MaskTokensInJson(biz_text));
  // Usually parsed already by the signature check.
  const json::value* biz = ParsedBizContent(biz_text);
  // A failed parse (for example "" or "{bad") and a non-object such as "[]" both answer 1003
  // without running the step.
  if (biz == nullptr || !biz->is_object()) {
    answer.code = kDevNoBizContent;
    answer.msg = kDevNoBizContentMsgMethod;
  } else {
    try {
      const auto* member = biz->get_object().if_contains("token");
      // A missing "token" member gives an empty string; the value is passed on untrimmed.
      const std::string token = member ? JsonAsText(*member) : std::string();
      if (token_log == DeviceTokenLog::kToken) LogDebug(lbl + " Rece: [TOKEN:" + MaskKey(token) + "]");
      if (step) step(DeviceCallInput{Request, biz->get_object(), token}, answer);
    } catch (const std::exception& e) {
      LogDebug(lbl + " Err: " + e.what());
    }
  }
  // Runs after the step on both branches, before the envelope is built.
  ReleaseParsedBiz();
  try {
    // The status members are written after data is moved in, so a data member named "code", "msg",
    // "subcode" or "submsg" is overwritten.
    json::object out = std::move(answer.data);
    out["code"] = answer.code;
    out["msg"] = answer.msg;
    out["subcode"] = answer.subcode;
    out["submsg"] = answer.submsg;
    SignedAnswer signed_answer = SignAnswer(out, device_signkey);
    LogDebug(lbl + " Send: " + MaskTokensInJson(signed_answer.CanonicalHead()) + "}");
    WriteSigned(Response, std::move(signed_answer));
    return true;
  } catch (const std::exception& e) {
    // Only a failure while building, signing or writing lands here, logged at llAlert, and the
    // call then returns false.
    GDeviceLog().AddLog(llAlert, std::string("HttpSend Err:") + e.what());
  }
  return false;
}

}  // namespace brivel
