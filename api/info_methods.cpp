#include "api/info_methods.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "api/envelope.h"
#include "api/gateway_method.h"
#include "app/run_context.h"
#include "base/clock.h"
#include "base/helpers.h"
#include "base/json_read.h"
#include "base/json_text.h"
#include "base/log.h"
#include "cache/terminal_reload.h"

namespace brivel::api {
namespace json = boost::json;

namespace {

constexpr std::string_view kGwInfoCodeNull = "9006";
constexpr std::string_view kGwInfoCodeNullMsg = "infocode_is_null";
constexpr std::string_view kDeviceDishNullMsg = "biz_content or devicedish is null";
// How far the time stamp of a reloadex request may lie from the server's clock.
constexpr int64_t kReloadExWindowMs = 600000;

void LogDebug(const std::string& line) { GDeviceLog().AddLog(llDebug, line); }

const char* TF(bool b) { return b ? "True" : "False"; }

void Succeed(GatewayAnswer& answer) {
  answer.code = kGwSuccess;
  answer.msg = kGwSuccessMsg;
}

void RefuseToken(GatewayAnswer& answer) {
  answer.code = kGwAuthFailure;
  answer.msg = kGwAuthFailureMsg;
}

// A JSON text a cache built; nullopt when it is not JSON.
std::optional<json::value> ParseCacheJson(const std::string& text) {
  boost::system::error_code ec;
  json::value v = ParseJsonText(text, ec);
  if (ec) return std::nullopt;
  return v;
}

// The groups of the client holding `token`, when its token passes the check.
bool ClientGroups(TAppRunClass& ctx, const std::string& token, std::vector<std::string>& groups) {
  return GatewayTokenOk(token) && ctx.FAuTh->GetGroupList(token, groups);
}

// ---- the reloads ----

// Tags (merging, not clearing), tag classes, class prices and API clients:
// the step "all" and "devices" share.
void ReloadTagsAndClients(TAppRunClass& ctx) {
  ctx.FTags->LoadFromDB({}, false);
  ctx.FTagClass->LoadFromDB();
  ctx.FTAGClassPre->LoadFromDB();
  ctx.FAuTh->LoadFromDB();
}

// The terminals with the refresh that follows them. The refresh reloads the
// register once more, so the connections are carried over after it.
void ReloadDevices(TAppRunClass& ctx) {
  cache::ReloadTerminals(*ctx.Machines, *ctx.Flives, [&ctx] { ctx.UpdateBaseInfo(utiDevices); });
}

void ReloadInfo(TAppRunClass& ctx, const std::string& infocode) {
  const bool all = infocode == "all";
  if (all || infocode == "dishs") {
    ctx.FWaress->LoadFromDB();
    ctx.UpdateBaseInfo(utiDishs);
  }
  if (all || infocode == "meals") {
    ctx.FMeals->LoadFromDB();
    ctx.UpdateBaseInfo(utiMeals);
  }
  if (all || infocode == "devices") ReloadDevices(ctx);
  if (all || infocode == "dishslist") {
    ctx.FArWaress->LoadFromDB();
    ctx.UpdateBaseInfo(utiDishslists);
  }
  if (all || infocode == "devices") ReloadTagsAndClients(ctx);
  if (all || infocode == "manager") ctx.FManagers->LoadFromDB();
}

// The reloads of reloadex, each logged with its result and count.
void ReloadEx(TAppRunClass& ctx) {
  const auto logged = [](const char* what, bool ok, size_t count) {
    GDeviceLog().AddLog(llMessage, std::string("重载[") + what + "] - " + TF(ok) + " [" + std::to_string(count) + "]");
  };
  const cache::TerminalReloadResult terminals = cache::ReloadTerminals(*ctx.Machines, *ctx.Flives);
  logged("终端", terminals.loaded, terminals.count);
  ctx.UpdateBaseInfo(utiDishslists);
  logged("电子标签", ctx.FTags->LoadFromDB({}, false), ctx.FTags->Count());
  logged("标签类别", ctx.FTagClass->LoadFromDB(), ctx.FTagClass->Count());
  logged("标签类别绑定", ctx.FTAGClassPre->LoadFromDB(), ctx.FTAGClassPre->Count());
  logged("控制终端授权", ctx.FAuTh->LoadFromDB(), ctx.FAuTh->Count());
}

// ---- the business steps ----

void HeartBeatStep(TAppRunClass&, const GatewayCallInput&, GatewayAnswer& answer) {
  Succeed(answer);
  answer.private_response = json::object{{"servertime", Clock().Now().Format("yyyy-mm-dd hh:nn:ss")}};
}

void DevicesListStep(TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& answer) {
  std::vector<std::string> groups;
  if (!ClientGroups(ctx, in.app_auth_token, groups)) {
    RefuseToken(answer);
    return;
  }
  // The list is kept between calls in its canonical form; it has none when
  // its JSON would not read back (invalid UTF-8), which answers as a failure.
  if (const auto list = ctx.Machines->DevicesList(groups, ctx); list && list->canonical) {
    Succeed(answer);
    answer.private_text = std::shared_ptr<const CanonicalPiece>(list, &*list->canonical);
    return;
  }
  answer.private_response = json::object{{"groupcount", "0"}, {"group_list", json::array()}};
}

void DishsListStep(TAppRunClass& ctx, const GatewayCallInput&, GatewayAnswer& answer) {
  cache::TClassDishs classes;  // a private list: the shared one belongs to the dish fetch
  std::string list;
  if (classes.GetDishsList(*ctx.FWaress, list)) {
    if (auto v = ParseCacheJson(list)) {
      Succeed(answer);
      answer.private_response = std::move(*v);
      return;
    }
  }
  answer.private_response = json::object{{"dishclasscount", "0"}, {"dishclasslist", json::array()}};
}

void SetDeviceDishStep(TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& answer) {
  std::vector<std::string> groups;
  if (!ClientGroups(ctx, in.app_auth_token, groups)) {
    RefuseToken(answer);
    return;
  }
  boost::system::error_code ec;
  const json::value biz = ParseJsonText(in.biz_content, ec);
  if (ec) return;  // "9001" "UNKNOWN_ERROR"
  const json::value* entries = biz.is_object() ? biz.get_object().if_contains("devicedish") : nullptr;
  if (entries == nullptr) {
    answer.msg = kDeviceDishNullMsg;
    return;
  }
  std::string results;
  if (!ctx.FCurrDishs->setdevicedish(JsonAsText(*entries), results, groups, *ctx.FWaress, *ctx.FNuDishs, ctx)) {
    return;
  }
  if (auto v = ParseCacheJson(results)) {
    Succeed(answer);
    answer.private_response = std::move(*v);
  }
}

void ReloadStep(TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& answer) {
  const int64_t start = Clock().MonotonicMs();
  if (!GatewayTokenOk(in.app_auth_token)) {
    RefuseToken(answer);
  } else {
    LogDebug("重载请求 Rec: antu_token-" + MaskKey(in.app_auth_token) + " biz_content-" +
             MaskTokensInJson(in.biz_content));
    boost::system::error_code ec;
    const json::value biz = ParseJsonText(in.biz_content, ec);
    const json::value* code = !ec && biz.is_object() ? biz.get_object().if_contains("infocode") : nullptr;
    if (code != nullptr) {
      ReloadInfo(ctx, JsonAsText(*code));
      Succeed(answer);
    } else if (!ec) {
      answer.code = kGwInfoCodeNull;
      answer.msg = kGwInfoCodeNullMsg;
    }
  }
  // Also in a refusal: the caller learns how long the request took.
  answer.private_response = json::object{{"reloadtime", std::to_string(Clock().MonotonicMs() - start)}};
}

void ReloadExStep(TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& answer) {
  // The caller only learns whether its request arrived: "msg" is "SUCCESS"
  // whatever the code.
  answer.msg = kGwSuccessMsg;
  answer.private_response = json::object{{"reloadtime", "0"}};
  try {
    LogDebug("系统重载 Recv: 收到请求");
    const DateTime sent = ParseDateTime2000(in.request.Param("timestamp"));
    if (sent == DateTime()) {
      LogDebug("系统重载 Send: sendtime = 0");
      return;
    }
    if (std::llabs(Clock().Now().MsSince(sent)) > kReloadExWindowMs) {
      LogDebug("系统重载 Send: sendtime > 600s");
      return;
    }
    ReloadEx(ctx);
    answer.code = kGwSuccess;
  } catch (const std::exception& e) {
    GDeviceLog().AddLog(llError, std::string("THttpEvent.InfoReloadEX Err - ") + e.what());
  }
}

}  // namespace

bool MeterHear(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "心跳请求", GatewayRecLog::kBody, GatewayTokenOk, HeartBeatStep);
}

bool DevicesList(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "获取设备列表", GatewayRecLog::kTokenAndBody, GatewayTokenOk,
                          DevicesListStep);
}

bool DishsList(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "获取品项列表", GatewayRecLog::kTokenAndBody, GatewayTokenOk,
                          DishsListStep);
}

bool DishsSetdevicedish(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "更改设备信息", GatewayRecLog::kTokenAndBody, GatewayTokenOk,
                          SetDeviceDishStep);
}

bool InfoReload(const HttpRequest& Request, HttpResponse& Response) {
  // The step checks the token itself: a refusal also carries "reloadtime".
  return RunGatewayMethod(Request, Response, "重载请求", GatewayRecLog::kNone, {}, ReloadStep);
}

bool InfoReloadEX(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "系统重载", GatewayRecLog::kNone, {}, ReloadExStep);
}

}  // namespace brivel::api
