// The gateway methods of API clients (THttpEvent): exchanging a client code
// for a token, extending the token's expiry, and the server time.
//
//   "brivel.auth.token"         {"app_auth_code"} -> {"app_auth_token","expirytime"}
//   "brivel.auth.refreshtoken"  {"app_auth_code"} + app_auth_token -> the same
//   "brivel.auth.getservertime" -> {"servertime"}
//
// Codes: "9000" issued/extended, "9002" CODE_IS_INVALID (unknown or used
// code, wrong token, code re-created, row not written), "9003"
// CODE_IS_FAILURE (client or token expired), "9004" AUTHCODE_IS_NULL (no
// "app_auth_code"), "9001" UNKNOWN_ERROR (biz_content not JSON). The token
// methods answer {"app_auth_token","expirytime"} whatever the code.
// getservertime answers "1002" for a token that fails GatewayTokenOk
// (gateway_method.h) and still carries the time. Date-times read
// "yyyy-mm-dd hh:nn:ss"; an expiry never set reads "1899-12-30 00:00:00".
//
// Each handler writes exactly one signed answer (method_skeleton.h), or 404
// when there is no run context. Reentrant; state through GAppRunClass().
#pragma once

#include "endpoints/http_types.h"

namespace brivel::api {

bool AuthToken(const HttpRequest& Request, HttpResponse& Response);
bool AuthRefreshtoken(const HttpRequest& Request, HttpResponse& Response);
bool AuthGetservertime(const HttpRequest& Request, HttpResponse& Response);

}  // namespace brivel::api
