/*
 * Connects gateway methods to the run context: the token check asks the context's TAuTh whether a
 * token is valid at the clock's current time, and RunGatewayMethod hands GatewayCall the context's
 * gateway key and passes the context to the step.
 */
#include "api/gateway_method.h"

#include "app/run_context.h"
#include "base/clock.h"

namespace brivel::api {

bool GatewayTokenOk(const std::string& token) {
  const TAppRunClass* ctx = GAppRunClass();
  return ctx != nullptr && ctx->FAuTh->TokenValid(token, Clock().Now());
}

bool RunGatewayMethod(const HttpRequest& Request, HttpResponse& Response, std::string_view label, GatewayRecLog rec_log,
                      const GatewayTokenCheck& token_check, const GatewayContextStep& step) {
  TAppRunClass* ctx = GAppRunClass();
  // Without a run context there is no gateway key to sign with, so a plain 404 is written.
  if (ctx == nullptr) {
    Response = HttpResponse::Error(404);
    return false;
  }
  // The lambda captures step by reference, so step must outlive this call.
  return GatewayCall(Request, Response, ctx->RunPara().signkey, label, rec_log, token_check,
                     [ctx, &step](const GatewayCallInput& in, GatewayAnswer& answer) { step(*ctx, in, answer); });
}

}  // namespace brivel::api
