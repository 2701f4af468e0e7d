/*
 * Serves the three auth gateway methods by handing a step function to RunGatewayMethod. The two
 * token methods share TokenStep, which parses biz_content, reads "app_auth_code", asks
 * ctx.FAuTh->GetAUThToKen to issue or refresh, and maps the result to a gateway code. The token
 * and expiry that the call fills in go out in the private response whatever the outcome.
 * ServerTimeStep checks the token only to pick the code, and always sends the clock's time.
 */
#include "api/auth_methods.h"

#include <boost/json/object.hpp>
#include <string>

#include "base/json_text.h"
#include "api/envelope.h"
#include "api/gateway_method.h"
#include "app/run_context.h"
#include "base/clock.h"
#include "base/json_read.h"
#include "base/log.h"

namespace brivel::api {
namespace json = boost::json;

namespace {

constexpr std::string_view kGwCodeInvalid = "9002";
constexpr std::string_view kGwCodeInvalidMsg = "CODE_IS_INVALID";
constexpr std::string_view kGwCodeFailure = "9003";
constexpr std::string_view kGwCodeFailureMsg = "CODE_IS_FAILURE";
constexpr std::string_view kGwAuthCodeNull = "9004";
constexpr std::string_view kGwAuthCodeNullMsg = "AUTHCODE_IS_NULL";

// A DateTime left at its default formats as the zero time the tests call kZeroTime.
std::string AnswerTime(DateTime t) { return t.Format("yyyy-mm-dd hh:nn:ss"); }

void SetCode(GatewayAnswer& answer, std::string_view code, std::string_view msg) {
  answer.code = code;
  answer.msg = msg;
}

// AuthToken and AuthRefreshtoken: the same steps, apart from the label, the
// token they start from and what GetAUThToKen is asked to do.
void TokenStep(TAppRunClass& ctx, const std::string& label, int aType, const GatewayCallInput& in,
               GatewayAnswer& answer) {
  // Refresh starts from the token the client sent, and issue starts from empty. GetAUThToKen takes
  // the token by reference, so a failed refresh echoes the sent token.
  std::string token = aType == cache::kAuthRefresh ? in.app_auth_token : std::string();
  DateTime time;
  boost::system::error_code ec;
  const json::value biz = ParseJsonText(in.biz_content, ec);
  // When biz_content is not JSON, no code is set here. The answer keeps the code it arrived with
  // (9001 in the tests), and the request is not logged.
  if (!ec) {
    GDeviceLog().AddLog(llDebug, label + " Rec: antu_token-" + MaskKey(in.app_auth_token) + " biz_content-" +
                                     MaskTokensInJson(in.biz_content));
    // A biz_content that is JSON but no object has no members either.
    const json::value* code = biz.is_object() ? biz.get_object().if_contains("app_auth_code") : nullptr;
    if (code == nullptr) {
      SetCode(answer, kGwAuthCodeNull, kGwAuthCodeNullMsg);
    } else {
      // JsonAsText reads a non-string code as text, so null becomes "" and 1 becomes "1"; both
      // then fail as 9002 rather than 9004.
      switch (ctx.FAuTh->GetAUThToKen(JsonAsText(*code), token, time, aType)) {
        case cache::kAuthOk:
          SetCode(answer, kGwSuccess, kGwSuccessMsg);
          break;
        case cache::kAuthExpired:
          SetCode(answer, kGwCodeFailure, kGwCodeFailureMsg);
          break;
        default:
          SetCode(answer, kGwCodeInvalid, kGwCodeInvalidMsg);
          break;
      }
    }
  }
  answer.private_response = json::object{{"app_auth_token", token}, {"expirytime", AnswerTime(time)}};
}

bool TokenMethod(const HttpRequest& Request, HttpResponse& Response, const std::string& label, int aType) {
  // The step logs the request itself: only once biz_content has parsed.
  return RunGatewayMethod(Request, Response, label, GatewayRecLog::kNone, {},
                          [&label, aType](TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& answer) {
                            TokenStep(ctx, label, aType, in, answer);
                          });
}

// The time goes out whatever the token: a client checks its clock before it
// has a token.
void ServerTimeStep(TAppRunClass&, const GatewayCallInput& in, GatewayAnswer& answer) {
  if (GatewayTokenOk(in.app_auth_token)) {
    SetCode(answer, kGwSuccess, kGwSuccessMsg);
  } else {
    SetCode(answer, kGwAuthFailure, kGwAuthFailureMsg);
  }
  answer.private_response = json::object{{"servertime", AnswerTime(Clock().Now())}};
}

}  // namespace

bool AuthToken(const HttpRequest& Request, HttpResponse& Response) {
  return TokenMethod(Request, Response, "获取TOKEN", cache::kAuthIssue);
}

bool AuthRefreshtoken(const HttpRequest& Request, HttpResponse& Response) {
  return TokenMethod(Request, Response, "刷新TOKEN", cache::kAuthRefresh);
}

bool AuthGetservertime(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "获取时间", GatewayRecLog::kTokenAndBody, {}, ServerTimeStep);
}

}  // namespace brivel::api
