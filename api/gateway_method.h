// What every gateway method over the run context shares: the gateway's token
// check and running the method skeleton (method_skeleton.h) with the run
// context and the gateway key.
//
// Token check: `app_auth_token` must belong to a registered API client (TAuTh)
// and be within its expiry (FYXQ2). A stored token whose expiry has passed is
// refused like an unknown one, so a client that stopped refreshing must ask
// for a new token.
//
// Thread safety: reentrant; reads GAppRunClass(), its TAuTh and the clock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/method_skeleton.h"
#include "endpoints/http_types.h"

namespace brivel {
class TAppRunClass;
}

namespace brivel::api {

// False without a run context.
bool GatewayTokenOk(const std::string& token);

using GatewayContextStep = std::function<void(TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& answer)>;

// GatewayCall with the run context's gateway key, the step given the run
// context. Without a run context: HTTP 404, false.
bool RunGatewayMethod(const HttpRequest& Request, HttpResponse& Response, std::string_view label, GatewayRecLog rec_log,
                      const GatewayTokenCheck& token_check, const GatewayContextStep& step);

}  // namespace brivel::api
