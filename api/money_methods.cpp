/*
 * Implements the gateway and device forms of account query, account bind, meal count, order query
 * and order confirm. Each exported handler hands a step to RunGatewayMethod or CallWithContext.
 * The step reads biz_content, calls the money core through MoneyContextOf(ctx), and maps the
 * outcome onto the answer. Gateway steps mostly report failure through msg alone, so code keeps
 * its default "9001". Most device steps first look the HTTP token up in ctx.Devices and report
 * results as subcode and submsg, with the payload in data members.
 */
#include "api/money_methods.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <exception>
#include <string>

#include "api/device_request.h"
#include "api/envelope.h"
#include "api/gateway_method.h"
#include "app/money_core.h"
#include "app/run_context.h"
#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/plat_offline.h"

namespace brivel::api {
namespace json = boost::json;
using money::BindOutcome;
using money::ConfirmOutcome;
using money::OrderQueryOutcome;
using money::PersonKind;

namespace {

// Format of the "time" member in the gateway count answer.
constexpr const char* kTimeFormat = "yyyy-mm-dd hh:nn:ss";
// Members a bind requires. The gateway adds "posid" and the device adds "recognizemethod" through
// With.
const std::vector<std::string> kBindMembers = {"cid",          "tag",    "name",   "sex",
                                               "employeecode", "mobile", "iccode", "balance"};
const std::vector<std::string> kConfirmMembers = {"orderid", "paymethod", "paymoney", "tradeno",
                                                  "platno",  "offline",   "paytime"};

// The extra names go first: With(kConfirmMembers, {"posid"}) checks posid, then orderid, paymethod
// and the rest.
std::vector<std::string> With(std::vector<std::string> names, std::vector<std::string> more) {
  more.insert(more.end(), names.begin(), names.end());
  return more;
}

// The gateway's biz_content; an empty object when it is not one.
json::object ParseBiz(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  // A parse error or a non-object gives an empty object, so the reads below see no members.
  if (ec || !v.is_object()) return {};
  return std::move(v.get_object());
}

// A name that reads as a JSON number or literal goes out as that value.
json::value NameValue(const std::string& name) {
  boost::system::error_code ec;
  json::value v = json::parse(name, ec);
  // "123" goes out as the number 123 and "true" as a bool, while "张三" or "12a" (which fails to
  // parse) stays a string.
  if (!ec && (v.is_number() || v.is_bool() || v.is_null())) return v;
  return json::value(name);
}

// The context is unused; the flag comes from GPlatOffline alone.
bool FacePayOffline(const TAppRunClass&) { return GPlatOffline.load(); }

money::BindInput ReadBind(const json::object& biz, const std::string& posid, int64_t default_method) {
  money::BindInput in;
  in.cid = Trim(BizText(biz, "cid"));
  in.tag = Trim(BizText(biz, "tag"));
  in.posid = posid;
  // The caller supplies the default method (both callers pass 5), and the bounds keep the value
  // within int32; sex is read within int16.
  in.recognizemethod = static_cast<int>(BizInteger(biz, "recognizemethod", default_method, INT32_MIN, INT32_MAX));
  in.sex = static_cast<int16_t>(BizInteger(biz, "sex", 0, INT16_MIN, INT16_MAX));
  in.mobile = BizText(biz, "mobile");
  in.iccode = BizText(biz, "iccode");
  return in;
}

money::ConfirmInput ReadConfirm(const json::object& biz) {
  money::ConfirmInput in;
  // Only orderid is trimmed; tradeno and paytime are kept as sent.
  in.orderid = Trim(BizText(biz, "orderid"));
  in.paymethod = static_cast<int>(BizInteger(biz, "paymethod", 0, INT32_MIN, INT32_MAX));
  in.paymoney = BizMoney(biz, "paymoney", Currency());
  in.tradeno = BizText(biz, "tradeno");
  in.platno = static_cast<int>(BizInteger(biz, "platno", 0, INT32_MIN, INT32_MAX));
  in.offline = static_cast<int>(BizInteger(biz, "offline", 0, INT32_MIN, INT32_MAX));
  in.paytime = BizText(biz, "paytime");
  return in;
}

// ---- gateway steps ----

void UsersQueryStep(TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& a) {
  const json::object biz = ParseBiz(in.biz_content);
  std::string err;
  // The check runs on the raw text. On failure code stays "9001" and msg carries the checker's
  // text.
  if (!money::CheckField(in.biz_content, {"posid", "tag", "cid", "iccode"}, err)) {
    a.msg = err;
    return;
  }
  const money::Person p = money::FindPerson(money::MoneyContextOf(ctx), Trim(BizText(biz, "tag")),
                                            Trim(BizText(biz, "cid")), Trim(BizText(biz, "iccode")));
  json::object o;
  // usertype is the PersonKind value as text. permit is "0" only for nobody, and sex is sent only
  // for a person.
  o["usertype"] = std::to_string(static_cast<int>(p.kind));
  o["permit"] = p.kind == PersonKind::kNobody ? "0" : "1";
  o["name"] = p.name;
  o["sex"] = p.kind == PersonKind::kPerson ? std::to_string(p.sex) : "0";
  a.private_response = std::move(o);
  // For nobody, private_response is filled but code stays "9001" with "No Person".
  if (p.kind == PersonKind::kNobody) {
    a.msg = "No Person";
    return;
  }
  a.code = kGwSuccess;
  a.msg = kGwSuccessMsg;
}

void UsersBindStep(TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& a) {
  // Without a current meal code the bind is refused before biz_content is even parsed.
  if (GCurrMealCode().Get().empty()) {
    a.msg = "餐段外系统停用";
    return;
  }
  const json::object biz = ParseBiz(in.biz_content);
  money::BindInput bind;
  std::string msg, orderid;
  bool ok = false;
  try {
    if (money::CheckField(in.biz_content, With(kBindMembers, {"posid"}), msg)) {
      bind = ReadBind(biz, Trim(BizText(biz, "posid")), 5);
      // BindAccount receives step by reference, but this path never reports it.
      int step = 0;
      const money::BindResult r = money::BindAccount(money::MoneyContextOf(ctx), bind, step);
      ok = money::BindSucceeded(r.outcome);
      msg = money::GatewayBindText(r, bind, ctx.RunPara().cMinBalace);
      if (ok) a.private_response = json::object{{"orderid", r.orderid}};
      // The failure path below sets only msg, so "8001" survives there.
      if (r.outcome == BindOutcome::kBalanceLow) a.code = "8001";
      orderid = r.orderid;
    }
  } catch (const std::exception& e) {
    // The message of the exception becomes msg. The warning below still logs whatever cid and tag
    // were read, which are empty if the throw came before ReadBind.
    msg = e.what();
  }
  if (ok) {
    a.code = kGwSuccess;
    a.msg = "绑定成功";
    return;
  }
  a.msg = msg;
  // Every bind that did not succeed is logged, including a failed member check.
  GDeviceLog().AddLog(llWarning, fmt::format("绑定失败: cid[{}] tag[{}] orderid[{}]", bind.cid, bind.tag, orderid));
}

void UsersQueryNumberStep(TAppRunClass& ctx, const GatewayCallInput&, GatewayAnswer& a) {
  int all = 0, open = 0;
  // If counting fails, code stays "9001".
  if (!money::CountMealOrders(money::MoneyContextOf(ctx), GCurrMealCode().Get(), all, open)) {
    a.msg = "获取当前餐次就餐人次失败";
    return;
  }
  a.code = kGwSuccess;
  a.msg = kGwSuccessMsg;
  a.private_response = json::object{{"number_all", all},
                                    {"number_Curr", open},
                                    {"offline", FacePayOffline(ctx) ? 1 : 0},
                                    {"time", Clock().Now().Format(kTimeFormat)}};
}

void OrderQueryStep(TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& a) {
  std::string err;
  if (!money::CheckField(in.biz_content, {"posid", "tag"}, err)) {
    a.msg = err;
    return;
  }
  const json::object biz = ParseBiz(in.biz_content);
  const money::OrderQueryResult r = money::QueryOrder(money::MoneyContextOf(ctx), Trim(BizText(biz, "tag")));
  // Only kOk returns with the order; every other outcome breaks to answer the zero order.
  switch (r.outcome) {
    case OrderQueryOutcome::kOk:
      a.code = kGwSuccess;
      a.msg = kGwSuccessMsg;
      a.private_response = r.order;
      return;
    case OrderQueryOutcome::kEmptyTag:
      a.msg = "传入[tag]为空";
      break;
    case OrderQueryOutcome::kNotActive:
      a.msg = "账户未激活";
      break;
    case OrderQueryOutcome::kOrderNotFound:
      a.msg = fmt::format("订单[{}]未找到", r.orderid);
      break;
    case OrderQueryOutcome::kLinesFailed:
      a.msg = "明细记录载入异常";
      break;
  }
  a.private_response = money::ZeroOrderObject();
}

void OrderConfirmStep(TAppRunClass& ctx, const GatewayCallInput& in, GatewayAnswer& a) {
  std::string err;
  if (!money::CheckField(in.biz_content, With(kConfirmMembers, {"posid"}), err)) {
    a.msg = err;
    return;
  }
  // Set before confirming, so every failure path answers the zero order.
  a.private_response = money::ZeroOrderObject();
  money::ConfirmResult r;
  try {
    // On an exception, msg is the exception text and the zero order stays.
    r = money::ConfirmPayment(money::MoneyContextOf(ctx), ReadConfirm(ParseBiz(in.biz_content)), "OrderConfirm");
  } catch (const std::exception& e) {
    a.msg = e.what();
    return;
  }
  switch (r.outcome) {
    case ConfirmOutcome::kOk:
      a.code = kGwSuccess;
      a.msg = kGwSuccessMsg;
      a.private_response = r.order;
      return;
    case ConfirmOutcome::kNoBinding:
    case ConfirmOutcome::kNegativeAmount:
      a.msg = r.logged;
      return;
    default:
      // Outcomes other than the three named ones answer an empty msg with code "9001".
      a.msg = "";
      return;
  }
}

// ---- device steps ----

constexpr std::string_view kBindLabel = "账户绑定(Http)";
constexpr std::string_view kQueryLabel = "账户有效性查询(Http)";
constexpr std::string_view kNumberLabel = "账户数量查询(Http)";
constexpr std::string_view kOrderQueryLabel = "订单查询(一对多)(Http)";
constexpr std::string_view kConfirmLabel = "订单确认(一对多)(Http)";

void DeviceBindStep(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  // step marks progress for the alert line, printed with six digits, for example 500 as "000500".
  // BindAccount may also advance it.
  int step = 100;
  try {
    step = 200;
    const auto device = ctx.Devices->LocateItemByHttpToken(in.token);
    if (!device) {
      AnswerTokenUnknownInCode(a);
      return;
    }
    step = 400;
    std::string err;
    if (!money::CheckField(in.biz, With(kBindMembers, {"recognizemethod"}), err)) {
      // A missing member still answers code "9000", with subcode "01" carrying the failure.
      a.Succeed("01", "失败[传入参数缺失 - " + err + "]");
      return;
    }
    step = 500;
    // posid comes from the device record matched by token, not from biz_content.
    const money::BindInput bind = ReadBind(in.biz, device->FPosId, 5);
    const money::BindResult r = money::BindAccount(money::MoneyContextOf(ctx), bind, step);
    const auto [sub, text] = money::DeviceBindText(r, bind, ctx.RunPara().cMinBalace);
    a.Succeed(sub, text);
    // orderid is sent only on success.
    if (money::BindSucceeded(r.outcome)) a.data["orderid"] = r.orderid;
  } catch (const std::exception& e) {
    // Anything set before the throw is sent; if Succeed was not reached, the defaults "9001" and
    // "未处理" go out.
    GDeviceLog().AddLog(llAlert, fmt::format("THttpEvent_Device.UsersBind 异常 step[{:06d}] - {}", step, e.what()));
  }
}

void SetPersonMembers(DeviceAnswer& a, int usertype, int permit, const std::string& name, double balance,
                      double paying) {
  a.data["usertype"] = usertype;
  a.data["permit"] = permit;
  // Goes through NameValue, so a name that reads as a number or literal is sent as that JSON
  // value.
  a.data["name"] = NameValue(name);
  a.data["balance"] = balance;
  a.data["payingamount"] = paying;
}

void DeviceQueryStep(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  int step = 100;
  try {
    const auto device = ctx.Devices->LocateItemByHttpToken(in.token);
    if (!device) {
      AnswerTokenUnknownInCode(a);
      return;
    }
    step = 200;
    std::string err;
    if (!money::CheckField(in.biz, {"tag", "cid", "iccode"}, err)) {
      SetPersonMembers(a, 0, 0, "", 0, 0);
      a.Succeed("01", "失败[传入参数缺失]");
      return;
    }
    const std::string tag = Trim(BizText(in.biz, "tag"));
    const money::MoneyContext m = money::MoneyContextOf(ctx);
    const DateTime now = Clock().Now();
    step = 300;
    // Outside mode 3 a person is found by tag, cid or iccode.
    if (ctx.RunPara().iWorkMode != 3) {
      const money::Person p = money::FindPerson(m, tag, Trim(BizText(in.biz, "cid")), Trim(BizText(in.biz, "iccode")));
      if (p.kind == PersonKind::kManager) {
        SetPersonMembers(a, 1, 1, p.name, 0, 0);
        a.Succeed("00", "成功");
      } else if (p.kind == PersonKind::kPerson) {
        SetPersonMembers(a, 2, 1, p.name, p.balance.ToDouble(), p.paying.ToDouble());
        // Only a person refreshes the binding's last-activity time; a manager does not.
        ctx.FUserActives->UpdateLastTime(*p.binding, now);
        a.Succeed("00", "成功");
      } else {
        SetPersonMembers(a, 0, 0, "", 0, 0);
        a.Succeed("01", "失败[无效人员]");
      }
      return;
    }
    // Pay at the end: the tray alone says who eats.
    step = 400;
    // In mode 3 only the tag identifies the eater, so an empty tag is refused.
    if (tag.empty()) {
      SetPersonMembers(a, 0, 0, "", 0, 0);
      a.Succeed("01", "失败[GEndPay模式下仅支持Tag方式查询]");
      return;
    }
    // A tag missing from FTags is both logged as a warning and answered "01".
    if (!ctx.FTags->LocateByID(tag)) {
      GDeviceLog().AddLog(llWarning, fmt::format("{} - 标签未入库 [{}]", kQueryLabel, tag));
      SetPersonMembers(a, 0, 0, "", 0, 0);
      a.Succeed("01", "失败[标签未入库]");
      return;
    }
    step = 500;
    // A manager found by the tag answers usertype 1 with no amounts.
    if (const auto mg = ctx.FManagers->LocateByREQ(2, tag)) {
      SetPersonMembers(a, 1, 1, mg->fname, 0, 0);
      a.Succeed("00", "成功");
      return;
    }
    step = 600;
    auto binding = ctx.FUserActives->LocateActiveByREQ(2, tag);
    bool opened = false;
    if (!binding) {
      step = 700;
      // Without an active binding, one is opened for the tag at this device's posid.
      money::WalkInResult w = money::OpenWalkIn(*ctx.FOrderActives, *ctx.FUserActives, *ctx.FMeals, tag, device->FPosId,
                                                4, kQueryLabel, GDeviceLog());
      // If no binding comes back, the answer keeps its defaults ("9001", "未处理").
      if (!w.binding) return;  // logged; "未处理"
      binding = w.binding;
      opened = w.opened;
    }
    step = 800;
    const money::Person p = money::PersonOfBinding(m, *binding, true);
    // Pay-at-end terminals count in fen.
    SetPersonMembers(a, 2, 1, p.name, 0, opened ? 0 : static_cast<double>(p.paying.ToCentsRounded()));
    if (!opened) ctx.FUserActives->UpdateLastTime(*binding, now);
    a.Succeed("00", "成功");
  } catch (const std::exception& e) {
    GDeviceLog().AddLog(llAlert, fmt::format("THttpEvent_Device.UsersQuery 异常 step[{:06d}] - {}", step, e.what()));
  }
}

void DeviceNumberStep(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  if (!ctx.Devices->LocateItemByHttpToken(in.token)) {
    AnswerTokenUnknownInCode(a);
    return;
  }
  int all = 0, open = 0;
  // A failed count answers subcode "01".
  if (!money::CountMealOrders(money::MoneyContextOf(ctx), GCurrMealCode().Get(), all, open)) {
    SetResult(a, "01", "失败[获取当前餐次就餐人次失败]");
    return;
  }
  a.data["number_all"] = all;
  a.data["number_Curr"] = open;
  a.data["offline"] = FacePayOffline(ctx) ? 1 : 0;
  // The device gets Unix time, while the gateway form sends formatted text.
  a.data["servertime"] = UnixTimeNow();
  a.Succeed("00", "成功");
}

void DeviceOrderQueryStep(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  if (!ctx.Devices->LocateItemByHttpToken(in.token)) {
    AnswerTokenUnknownInCode(a);
    return;
  }
  // No member check here: an empty or missing tag comes back as kEmptyTag.
  const money::OrderQueryResult r = money::QueryOrder(money::MoneyContextOf(ctx), Trim(BizText(in.biz, "tag")));
  switch (r.outcome) {
    case OrderQueryOutcome::kOk:
      // The order goes under "values", beside the status members.
      a.data["values"] = r.order;
      a.Succeed("00", "成功");
      return;
    case OrderQueryOutcome::kEmptyTag:
      SetResult(a, "01", "失败[传入的标签为空]");
      return;
    case OrderQueryOutcome::kNotActive:
      SetResult(a, "01", "失败[账户未激活]");
      return;
    case OrderQueryOutcome::kOrderNotFound:
      SetResult(a, "01", fmt::format("失败[订单[{}]未找到]", r.orderid));
      return;
    case OrderQueryOutcome::kLinesFailed:
      SetResult(a, "01", "失败[明细记录载入异常]");
      return;
  }
}

void DeviceConfirmStep(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  if (!ctx.Devices->LocateItemByHttpToken(in.token)) {
    AnswerTokenUnknownInCode(a);
    return;
  }
  std::string err;
  // The device form does not require "posid". A failed check sets only msg, so code stays "9001".
  if (!money::CheckField(in.biz, kConfirmMembers, err)) {
    a.msg = err;
    return;
  }
  const money::ConfirmResult r = money::ConfirmPayment(money::MoneyContextOf(ctx), ReadConfirm(in.biz), kConfirmLabel);
  if (r.outcome == ConfirmOutcome::kOk) {
    a.data["values"] = r.order;
    a.Succeed("00", "成功");
    return;
  }
  // Every outcome other than kOk answers "01" with the core's logged text.
  SetResult(a, "01", r.logged);
}

}  // namespace

bool UsersQuery(const HttpRequest& Request, HttpResponse& Response) {
  // Every gateway handler in this file logs the token and body and checks the token with
  // GatewayTokenOk.
  return RunGatewayMethod(Request, Response, "账户查询", GatewayRecLog::kTokenAndBody, GatewayTokenOk, UsersQueryStep);
}
bool UsersBind(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "账户绑定", GatewayRecLog::kTokenAndBody, GatewayTokenOk, UsersBindStep);
}
bool UsersQueryNumber(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "账户数量查询", GatewayRecLog::kTokenAndBody, GatewayTokenOk,
                          UsersQueryNumberStep);
}
bool OrderQuery(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "订单查询", GatewayRecLog::kTokenAndBody, GatewayTokenOk, OrderQueryStep);
}
bool OrderConfirm(const HttpRequest& Request, HttpResponse& Response) {
  return RunGatewayMethod(Request, Response, "订单支付确认", GatewayRecLog::kTokenAndBody, GatewayTokenOk,
                          OrderConfirmStep);
}
bool DeviceUsersQuery(const HttpRequest& Request, HttpResponse& Response) {
  // The device handlers pass only a label and a step; each step checks the token itself.
  return CallWithContext(Request, Response, kQueryLabel, DeviceQueryStep);
}
bool DeviceUsersBind(const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(Request, Response, kBindLabel, DeviceBindStep);
}
bool DeviceUsersQueryNumber(const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(Request, Response, kNumberLabel, DeviceNumberStep);
}
bool DeviceOrderQuery(const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(Request, Response, kOrderQueryLabel, DeviceOrderQueryStep);
}
bool DeviceOrderConfirm(const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(Request, Response, kConfirmLabel, DeviceConfirmStep);
}

}  // namespace brivel::api
