/*
 * Carries out the money path of a tray. It binds an account to a tag with a new order, opens
 * walk-in orders keyed by the tag itself, finds who holds a tag, and confirms a payment that
 * closes the order and drops the binding. Every function works through a MoneyContext, a set of
 * non-owning pointers into the run context's caches and face-payment client, so the context must
 * outlive it. Rows are written through the caches' database calls. Concurrent requests for the
 * same tag, account or order are made to wait on MoneyLocks. Outcome enums are turned into reply
 * text by GatewayBindText and DeviceBindText.
 */
#include "app/money_core.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <cstdint>
#include <exception>

#include "app/run_context.h"
#include "base/clock.h"
#include "base/json_text.h"
#include "base/striped_locks.h"
#include "base/text.h"
#include "cache/dishes.h"
#include "cache/meals.h"
#include "cache/order_pays.h"
#include "cache/rfids.h"
#include "cache/tag_managers.h"
#include "cache/user_bases.h"

namespace brivel::money {
namespace json = boost::json;
namespace {

constexpr int kByOrder = 0;  // Tt_s_user_actives / Tt_s_order_actives selector
constexpr int kByCid = 1;    // Tt_s_user_actives selector
constexpr int kByTag = 2;    // Tt_s_user_actives / Tt_s_tag_managers selector
// Selectors of the account cache: by cid, and by the card code that FindPerson passes as iccode.
constexpr int kBaseByCid = 0;
constexpr int kBaseByCard = 5;
// Format of createtime and endtime in the order JSON.
constexpr const char* kTimeFormat = "yyyy-mm-dd hh:nn:ss";

// A fixed past time. It is the end time of an order still open, and the last-use time written to
// release another account's binding.
DateTime Released() { return DateTime::Encode(2000, 1, 1); }

// Missing or null members give an empty string. Strings come back unquoted; any other value comes
// back as its JSON text, so 1234 becomes "1234".
std::string MemberText(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return std::string(v->get_string());
  return WriteJson(*v);
}

// Clamps to zero. With a sum of 12 and 15 paid, the discount or change is 0, not -3.
Currency NonNegative(Currency c) { return c < Currency() ? Currency() : c; }

// Steps 3 and 4 of a binding: a repeated binding or an account that holds a
// tray ends it. With `release`, a tag bound to another account is released.
bool EarlyAnswer(const MoneyContext& m, const BindInput& in, bool release, BindResult& r) {
  const DateTime now = Clock().Now();
  // A tag bound to the same account refreshes its last-use time and answers with the existing
  // order.
  if (const auto b = m.user_actives->LocateActiveByREQ(kByTag, in.tag)) {
    if (b->fcid == in.cid) {
      m.user_actives->UpdateLastTime(*b, now);
      r.outcome = BindOutcome::kRepeated;
      r.orderid = b->forderid;
      return true;
    }
    if (release) m.user_actives->UpdateLastTime(*b, Released());
  }
  // An account's existing tray refuses a new one only when iMultiTagMode is not 1.
  if (m.para->iMultiTagMode != 1 && m.user_actives->LocateActiveByREQ(kByCid, in.cid)) {
    r.outcome = BindOutcome::kAccountHasTray;
    return true;
  }
  return false;
}

// Step 5: the account, from the platform or, offline, as known locally.
bool WriteAccount(const MoneyContext& m, const BindInput& in, BindResult& r, int& step) {
  const DateTime now = Clock().Now();
  auto known = m.user_bases->LocateByREQ(kBaseByCid, in.cid);
  // Offline, or without a client, an account can only be refreshed, never created.
  if (m.plat == nullptr || m.plat->Offline()) {
    // step is left at the last stage reached.
    step = 11000;
    if (!known) {
      r.outcome = BindOutcome::kOfflineUnknown;
      return false;
    }
    known->flastupdatetime = now;
    if (!m.user_bases->UpdateToDB(*known)) {
      r.outcome = BindOutcome::kOfflineWriteFailed;
      return false;
    }
    return true;
  }
  step = 10001;
  std::string reply;
  if (!m.plat->CheckUser(in.cid, reply)) {
    r.outcome = BindOutcome::kNoPlatformAnswer;
    return false;
  }
  std::string err;
  // Also fails when the reply does not parse as an object, so the parse below cannot throw on this
  // text.
  if (!CheckField(reply, {"name", "cert_no", "cardMoney", "cardstate"}, err)) {
    r.outcome = BindOutcome::kPlatformReplyBad;
    r.detail = err;
    return false;
  }
  const json::object o = json::parse(reply).as_object();
  // The balance decides whether the diner may eat: it must be a number that fits.
  const json::value& money = o.at("cardMoney");
  std::optional<Currency> balance;
  // Only a JSON number counts. A balance sent as the string "12.5" is a malformed reply.
  if (money.is_int64() || money.is_uint64() || money.is_double())
    balance = Currency::TryFromDouble(money.to_number<double>());
  const json::value& state = o.at("cardstate");
  // The state is stored as an int: a value beyond it is a malformed reply,
  // never a cast of an out-of-range number.
  const bool state_fits = (state.is_int64() || state.is_uint64() || state.is_double()) &&
                          std::isfinite(state.to_number<double>()) && state.to_number<double>() >= INT32_MIN &&
                          state.to_number<double>() <= INT32_MAX;
  if (!balance || !state_fits) {
    r.outcome = BindOutcome::kPlatformReplyBad;
    // The balance is checked first, so when both fields are bad the detail names cardMoney.
    r.detail = balance ? "cardstate" : "cardMoney";
    return false;
  }
  // Two bindings of a new account may have asked the platform at once: the
  // write is one at a time per account, and the second one updates the row
  // the first inserted instead of failing on it.
  auto held = MoneyLocks().LockAccount(in.cid);
  // Read again under the lock, because another binding may have inserted this account after the
  // first lookup.
  known = m.user_bases->LocateByREQ(kBaseByCid, in.cid);
  // A known account keeps whatever fields are not overwritten below; a new one starts from
  // defaults.
  cache::Tt_s_user_baseItem u = known.value_or(cache::Tt_s_user_baseItem{});
  u.fcid = in.cid;
  u.fname = MemberText(o, "name");
  u.fsex = in.sex;
  u.femployeecode = MemberText(o, "cert_no");
  u.fmobile = in.mobile;
  u.ficcode = in.iccode;
  u.fbalance = *balance;
  u.fstate = static_cast<int>(state.to_number<double>());
  u.flastupdatetime = now;
  // An update when the row now exists, an insert otherwise, with the failure outcome to match.
  if (known ? !m.user_bases->UpdateToDB(u) : !m.user_bases->InsertToDB(u)) {
    r.outcome = known ? BindOutcome::kUpdateFailed : BindOutcome::kInsertFailed;
    return false;
  }
  return true;
}

// Reads the order's payments from the database into a private cache, not the shared one. nullopt
// means the load failed.
std::optional<std::vector<cache::Tt_s_order_payItem>> PaymentsOf(const std::string& orderid) {
  cache::Tt_s_order_pays q;
  if (!q.LoadFromDB(" where orderid = ? ", 100, {orderid})) return std::nullopt;
  return q.Snapshot();
}

bool CloseAsPaid(const MoneyContext& m, cache::Tt_s_order_activeItem& o, Currency paymoney, DateTime paytime) {
  // The sign read before the change is passed to EndOrderToDBIf as the expected one.
  const int expect = o.fsign;
  o.fsign_pay = 1;
  o.fsign = 1;
  o.fvalid = 1;
  o.fsign_detail = 1;
  o.fmoneycons = paymoney;
  // With a sum of 12 and 10 paid, the discount is 2; overpaying gives 0.
  o.fmoneydiscount = NonNegative(o.fmoneysum - paymoney);
  o.fendtime = paytime;
  return m.order_actives->EndOrderToDBIf(o, expect);
}

void Unbind(const MoneyContext& m, const cache::Tt_s_user_activeItem& b, std::string_view label,
            std::string_view what) {
  // A failed delete is only logged; callers carry on as if the account were unbound.
  const bool ok = m.user_actives->DeleteToDB(b);
  GDeviceLog().AddLog(llHint, fmt::format("{} {}反激活账户{} - cid[{}] orderid[{}] ", label, what, ok ? "完成" : "失败",
                                          b.fcid, b.forderid));
}

}  // namespace

MoneyContext MoneyContextOf(TAppRunClass& ctx) {
  // Every pointer is borrowed from ctx; none is owned.
  MoneyContext m;
  m.para = &ctx.RunPara();
  m.tags = ctx.FTags.get();
  m.managers = ctx.FManagers.get();
  m.user_bases = ctx.FUserBases.get();
  m.user_actives = ctx.FUserActives.get();
  m.order_actives = ctx.FOrderActives.get();
  m.order_pays = ctx.FOrderPays.get();
  m.meals = ctx.FMeals.get();
  m.dishes = ctx.FWaress.get();
  m.plat = ctx.FacePay.get();
  return m;
}

bool CheckField(const boost::json::object& obj, const std::vector<std::string>& AList, std::string& sErr) {
  // sErr is set even on success. All missing names are listed, each followed by ";", e.g.
  // "缺少参数:name;cardstate;".
  sErr = "缺少参数";
  std::string missing;
  for (const auto& name : AList) {
    if (!obj.contains(name)) missing += name + ";";
  }
  if (missing.empty()) return true;
  sErr = "缺少参数:" + missing;
  return false;
}

bool CheckField(const std::string& sJson, const std::vector<std::string>& AList, std::string& sErr) {
  sErr = "缺少参数";
  boost::system::error_code ec;
  const json::value v = json::parse(sJson, ec);
  // Text that does not parse, or is not an object, leaves the bare message.
  if (ec || !v.is_object()) return false;
  return CheckField(v.get_object(), AList, sErr);
}

bool SafeKey(std::string_view text, size_t max_units) {
  // Length is counted in UTF-16 units. Control bytes, DEL, quotes and backslash are refused; bytes
  // of 0x80 and above pass, so multibyte UTF-8 is allowed.
  if (Utf16Length(text) > max_units) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '\\') return false;
  }
  return true;
}

std::string WalkInName(const std::string& orderid) {
  // Uses the last two bytes of the order id, e.g. "A1234" gives "临客34". A shorter id is used
  // whole.
  return "临客" + (orderid.size() >= 2 ? orderid.substr(orderid.size() - 2) : orderid);
}

// ---- binding ----

bool BindSucceeded(BindOutcome o) { return o == BindOutcome::kBound || o == BindOutcome::kRepeated; }

BindResult BindAccount(const MoneyContext& m, const BindInput& in, int& step) {
  BindResult r;
  // Checked before anything is looked up or locked.
  if (in.tag.empty() || in.cid.empty() || in.posid.empty()) {
    r.outcome = BindOutcome::kEmptyValue;
    return r;
  }
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"cid", &in.cid}, {"tag", &in.tag}}) {
    if (!SafeKey(*value)) {
      r.outcome = BindOutcome::kBadInput;
      r.detail = name;
      return r;
    }
  }
  step = 600;
  // Only tags already in the tag cache can be bound.
  if (!m.tags->LocateByID(in.tag)) {
    r.outcome = BindOutcome::kTagNotRegistered;
    return r;
  }
  step = 700;
  {
    // Answers that need no platform, before asking it.
    auto held = MoneyLocks().LockTagAndAccount(in.tag, in.cid);
    // The lock is released at the end of this block, so the platform call below holds no tag lock.
    if (EarlyAnswer(m, in, false, r)) return r;
  }
  step = 10000;
  // Creates or refreshes the account, or ends with WriteAccount's outcome.
  if (!WriteAccount(m, in, r, step)) return r;

  // From here on one binding of this tag and account at a time.
  auto held = MoneyLocks().LockTagAndAccount(in.tag, in.cid);
  step = 900;
  // Checked again under the lock because another binding may have finished while the platform
  // answered. This time a tag held by another account is released.
  if (EarlyAnswer(m, in, true, r)) return r;
  step = 12000;
  const auto user = m.user_bases->LocateByREQ(kBaseByCid, in.cid);
  if (!user) {
    r.outcome = BindOutcome::kAccountInvalid;
    return r;
  }
  step = 13000;
  const Currency min = m.para->cMinBalace;
  // Enforced only when the minimum is positive. A balance equal to it passes: 5 against a minimum
  // of 5 binds.
  if (min > Currency() && min > user->fbalance) {
    r.outcome = BindOutcome::kBalanceLow;
    r.balance = user->fbalance;
    return r;
  }
  step = 14000;
  const std::string sn = m.order_actives->GetNewSN();
  if (sn.empty()) {
    r.outcome = BindOutcome::kNoOrderNumber;
    return r;
  }
  step = 14005;
  const DateTime now = Clock().Now();
  cache::Tt_s_order_activeItem order;
  order.forderid = sn;
  order.fcid = in.cid;
  order.fcreatetime = now;
  order.fendtime = Released();
  // The order takes the meal code current at its creation time.
  order.fmealid = m.meals->LocateCurrenctCode(now, 1);
  r.orderid = sn;
  if (!m.order_actives->InsertToDB(order)) {
    // Voids any order row that may have been left with this number.
    VoidOrphanOrder(*m.order_actives, sn);
    r.outcome = BindOutcome::kOrderInsertFailed;
    return r;
  }
  step = 15000;
  // A binding already recorded for this order is kept, not duplicated.
  if (!m.user_actives->LocateActiveByREQ(kByOrder, sn)) {
    cache::Tt_s_user_activeItem b;
    b.forderid = sn;
    b.fcid = in.cid;
    b.ftag = in.tag;
    b.fposid = in.posid;
    b.frecognizemethod = in.recognizemethod;
    b.fbindingtime = now;
    b.flasttime = now;
    if (!m.user_actives->InsertToDB(b)) {
      VoidOrphanOrder(*m.order_actives, sn);
      r.outcome = BindOutcome::kBindingInsertFailed;
      return r;
    }
  }
  step = 17000;
  r.outcome = BindOutcome::kBound;
  GDeviceLog().AddLog(llWarning, fmt::format("绑定成功: cid[{}] tag[{}] orderid[{}]", in.cid, in.tag, sn));
  return r;
}

std::string GatewayBindText(const BindResult& r, const BindInput& in, const Currency&) {
  // Every outcome has its own text; a bad platform reply answers with the field name from the
  // detail.
  switch (r.outcome) {
    case BindOutcome::kEmptyValue:
      return fmt::format("参数有空值 tag-[{}] cid-[{}] PosID-[{}] ", in.tag, in.cid, in.posid);
    case BindOutcome::kBadInput:
      return "参数无效:" + r.detail;
    case BindOutcome::kTagNotRegistered:
      return "托盘标签未入库";
    case BindOutcome::kRepeated:
      return "重复绑定";
    case BindOutcome::kAccountHasTray:
      return "此账户已有绑定的托盘标签";
    case BindOutcome::kOfflineWriteFailed:
    case BindOutcome::kUpdateFailed:
      return "更新账户失败";
    case BindOutcome::kOfflineUnknown:
      return "脱机不能新增账户";
    case BindOutcome::kNoPlatformAnswer:
      return "联机验证账户无响应";
    case BindOutcome::kPlatformReplyBad:
      return r.detail;
    case BindOutcome::kInsertFailed:
      return "增加账户失败";
    case BindOutcome::kAccountInvalid:
      return fmt::format("账户[{}] 无效", in.cid);
    case BindOutcome::kBalanceLow:
      return "余额不足";
    case BindOutcome::kNoOrderNumber:
      return "申请订单号失败";
    case BindOutcome::kOrderInsertFailed:
      return "新增订单失败";
    case BindOutcome::kBindingInsertFailed:
      return "账户激活失败";
    case BindOutcome::kBound:
      return "绑定成功";
  }
  // Reached only for a value outside the enum.
  return {};
}

std::pair<std::string, std::string> DeviceBindText(const BindResult& r, const BindInput& in,
                                                   const Currency& min_balance) {
  const std::string& cid = in.cid;
  // Codes: "00" means bound (new or repeated), "02" means the account already holds a tray, and
  // "01" means any failure.
  switch (r.outcome) {
    case BindOutcome::kEmptyValue:
      return {"01", fmt::format("失败[参数有空值 tag-[{}] cid-[{}] PosID-[{}]]", in.tag, in.cid, in.posid)};
    case BindOutcome::kBadInput:
      return {"01", "失败[参数无效:" + r.detail + "]"};
    case BindOutcome::kTagNotRegistered:
      return {"01", "失败[托盘标签未入库]"};
    case BindOutcome::kRepeated:
      return {"00", "成功[重复绑定]"};
    case BindOutcome::kAccountHasTray:
      // Nothing was bound: a refusal, not a success ("00" in older terminals' eyes).
      return {"02", "成功[此账户已有绑定的托盘标签]"};
    case BindOutcome::kOfflineWriteFailed:
      return {"01", fmt::format("失败[更新账户-{} 失败1]", cid)};
    case BindOutcome::kOfflineUnknown:
      return {"01", fmt::format("失败[同步服务脱机，无法验证账户有效性，新增账户-{} 失败]", cid)};
    case BindOutcome::kNoPlatformAnswer:
      return {"01", "失败[联机验证账户无响应]"};
    case BindOutcome::kPlatformReplyBad:
      return {"01", "失败[Vimora返回数据格式异常-" + r.detail + "]"};
    case BindOutcome::kUpdateFailed:
      return {"01", fmt::format("失败[更新账户-{} 失败]", cid)};
    case BindOutcome::kInsertFailed:
      return {"01", fmt::format("失败[增加账户-{} 失败]", cid)};
    case BindOutcome::kAccountInvalid:
      return {"01", fmt::format("失败[账户-{} 无效]", cid)};
    case BindOutcome::kBalanceLow:
      return {"01",
              fmt::format("失败[账户-{} 余额:{} 小于规定值:{}]", cid, r.balance.Format2(), min_balance.Format2())};
    case BindOutcome::kNoOrderNumber:
      return {"01", "失败[系统申请订单号失败]"};
    case BindOutcome::kOrderInsertFailed:
      return {"01", "失败[系统新增订单失败]"};
    case BindOutcome::kBindingInsertFailed:
      return {"01", fmt::format("失败[账户-{} 激活失败]", cid)};
    case BindOutcome::kBound:
      return {"00", "绑定成功"};
  }
  return {"01", ""};
}

// ---- walk-in ----

void VoidOrphanOrder(cache::Tt_s_order_actives& orders, const std::string& orderid) {
  // Only an order present in the cache can be voided. It is marked with sign, pay and detail 2 and
  // valid 0, and it is written only if its sign is still 0. A failed write is just logged.
  auto o = orders.LocateByREQ(kByOrder, orderid);
  if (!o) return;
  o->fsign = 2;
  o->fvalid = 0;
  o->fsign_pay = 2;
  o->fsign_detail = 2;
  o->fendtime = Clock().Now();
  if (!orders.EndOrderToDBIf(*o, 0)) {
    GSysLog().AddLog(llError, fmt::format("作废无绑定订单失败 - orderid[{}] ", orderid));
  }
}

WalkInResult OpenWalkIn(cache::Tt_s_order_actives& orders, cache::Tt_s_user_actives& actives,
                        const cache::TMeals& meals, const std::string& tag, const std::string& posid,
                        int recognizemethod, std::string_view label, THSLog& log) {
  WalkInResult r;
  // Held for the whole opening, so two terminals cannot open two orders for one tray.
  auto held = MoneyLocks().LockTag(tag);
  // A second terminal asking for the same tray while we waited finds its order.
  if (auto b = actives.LocateActiveByREQ(kByTag, tag)) {
    r.orderid = b->forderid;
    r.binding = std::move(b);
    return r;
  }
  const std::string sn = orders.GetNewSN();
  if (sn.empty()) {
    log.AddLog(llWarning, fmt::format("{} - 申请订单号失败 Tag[{}]", label, tag));
    r.fail = WalkInFail::kNoOrderNumber;
    return r;
  }
  r.orderid = sn;
  const DateTime now = Clock().Now();
  cache::Tt_s_order_activeItem order;
  order.forderid = sn;
  // A walk-in order uses the tag as its account id.
  order.fcid = tag;
  order.fcreatetime = now;
  order.fendtime = Released();
  order.fmealid = meals.LocateCurrenctCode(now, 1);
  if (!orders.InsertToDB(order)) {
    log.AddLog(llWarning, fmt::format("{} - 新增订单失败 [{}] Tag[{}]", label, sn, tag));
    VoidOrphanOrder(orders, sn);
    r.fail = WalkInFail::kOrderInsertFailed;
    return r;
  }
  cache::Tt_s_user_activeItem b;
  b.forderid = sn;
  b.fcid = tag;
  b.ftag = tag;
  b.fposid = posid;
  b.frecognizemethod = recognizemethod;
  b.fbindingtime = now;
  b.flasttime = now;
  // The binding is inserted only when none exists yet for this order.
  if (!actives.LocateByREQ(kByOrder, sn) && !actives.InsertToDB(b)) {
    log.AddLog(llWarning, fmt::format("{} - 账户激活失败 [{}]", label, tag));
    VoidOrphanOrder(orders, sn);
    r.fail = WalkInFail::kBindingInsertFailed;
    return r;
  }
  r.binding = b;
  // opened is set only when a new order was created; a tray that was already bound returns its
  // order with opened false.
  r.opened = true;
  return r;
}

// ---- person lookup ----

Person PersonOfBinding(const MoneyContext& m, const cache::Tt_s_user_activeItem& b, bool walk_in_name) {
  // Name, sex and balance come from the account when it is known. An unknown one gets the walk-in
  // name only when asked for. paying is the order's sum.
  Person p;
  p.kind = PersonKind::kPerson;
  p.binding = b;
  if (const auto u = m.user_bases->LocateByREQ(kBaseByCid, b.fcid)) {
    p.name = u->fname;
    p.sex = u->fsex;
    p.balance = u->fbalance;
  } else if (walk_in_name) {
    p.name = WalkInName(b.forderid);
  }
  if (const auto o = m.order_actives->LocateByREQ(kByOrder, b.forderid)) p.paying = o->fmoneysum;
  return p;
}

Person FindPerson(const MoneyContext& m, const std::string& tag, const std::string& cid, const std::string& iccode) {
  // Tag takes precedence, then cid, then card code. A tag without a binding yields a manager if
  // one matches, otherwise an empty person.
  std::optional<cache::Tt_s_user_activeItem> b;
  if (!tag.empty()) {
    b = m.user_actives->LocateActiveByREQ(kByTag, tag);
    if (!b) {
      Person p;
      if (const auto mg = m.managers->LocateByREQ(kByTag, tag)) {
        p.kind = PersonKind::kManager;
        p.name = mg->fname;
      }
      return p;
    }
  } else if (!cid.empty()) {
    b = m.user_actives->LocateActiveByREQ(kByCid, cid);
  } else if (!iccode.empty()) {
    if (const auto u = m.user_bases->LocateByREQ(kBaseByCard, iccode)) {
      b = m.user_actives->LocateActiveByREQ(kByCid, u->fcid);
    }
  }
  return b ? PersonOfBinding(m, *b, false) : Person{};
}

// ---- orders ----

json::object OrderObject(const cache::Tt_s_order_activeItem& o, const std::vector<cache::Tt_s_order_detailItem>* lines,
                         const cache::TDishes* dishes) {
  // Money is written as doubles. record is present only when lines are given; a dish missing from
  // the cache is named "未知".
  json::object j;
  j["orderid"] = o.forderid;
  j["cid"] = o.fcid;
  j["createtime"] = o.fcreatetime.Format(kTimeFormat);
  j["endtime"] = o.fendtime.Format(kTimeFormat);
  j["mealid"] = o.fmealid;
  j["recordcount"] = o.frecordcount;
  j["moneysum"] = o.fmoneysum.ToDouble();
  j["moneydiscount"] = o.fmoneydiscount.ToDouble();
  j["moneycons"] = o.fmoneycons.ToDouble();
  j["sign"] = o.fsign;
  j["valid"] = o.fvalid;
  if (lines != nullptr) {
    json::array rec;
    for (const auto& l : *lines) {
      json::object r;
      r["warescode"] = l.fwarescode;
      const auto dish = dishes != nullptr ? dishes->LocateByID(l.fwarescode) : std::nullopt;
      r["waresname"] = dish ? dish->fDishName : std::string("未知");
      r["amount"] = l.famount;
      r["unitprice"] = l.funitprice.ToDouble();
      r["moneysum"] = l.fmoneysum.ToDouble();
      r["moneydiscount"] = l.fmoneydiscount.ToDouble();
      r["moneycons"] = l.fmoneycons.ToDouble();
      r["inputmethod"] = l.finputmethod;
      r["inputinfo"] = l.finputinfo;
      rec.push_back(std::move(r));
    }
    j["record"] = std::move(rec);
  }
  return j;
}

json::object ZeroOrderObject() {
  cache::Tt_s_order_activeItem o;
  // A default order with both times set to now, for answers that have no order.
  o.fcreatetime = o.fendtime = Clock().Now();
  return OrderObject(o, nullptr, nullptr);
}

OrderQueryResult QueryOrder(const MoneyContext& m, const std::string& tag) {
  OrderQueryResult r;
  // An empty tag returns the result with its default outcome.
  if (tag.empty()) return r;
  const auto b = m.user_actives->LocateActiveByREQ(kByTag, tag);
  if (!b) {
    r.outcome = OrderQueryOutcome::kNotActive;
    return r;
  }
  r.orderid = b->forderid;
  const auto o = m.order_actives->LocateByREQ(kByOrder, b->forderid);
  if (!o) {
    r.outcome = OrderQueryOutcome::kOrderNotFound;
    return r;
  }
  cache::Tt_s_order_details details;
  // Lines are read from the database, not from a shared cache.
  if (!details.LoadFromDB(" where orderid = ? ", {b->forderid})) {
    r.outcome = OrderQueryOutcome::kLinesFailed;
    return r;
  }
  const auto lines = details.Snapshot();
  r.order = OrderObject(*o, &lines, m.dishes);
  r.outcome = OrderQueryOutcome::kOk;
  return r;
}

ConfirmResult ConfirmPayment(const MoneyContext& m, const ConfirmInput& in, std::string_view label) {
  ConfirmResult r;
  // A negative amount is refused before the order lock is taken.
  if (in.paymoney < Currency()) {
    r.outcome = ConfirmOutcome::kNegativeAmount;
    r.logged = "支付金额[paymoney]不能为负数";
    return r;
  }
  // A paytime that does not parse falls back to Released().
  const DateTime paytime = DateTime::Parse(Trim(in.paytime)).value_or(Released());
  // Held for the rest of the call, so two confirmations of one order cannot both insert a payment.
  auto held = MoneyLocks().LockOrder(in.orderid);

  const auto payments = PaymentsOf(in.orderid);
  auto binding = m.user_actives->LocateByREQ(kByOrder, in.orderid);
  auto order = m.order_actives->LocateByREQ(kByOrder, in.orderid);
  auto pay_failed = [&](const std::string& payid) {
    r.outcome = ConfirmOutcome::kPayInsertFailed;
    r.logged = fmt::format("{} 插入支付信息失败 - orderid[{}], payid[{}] ", label, in.orderid, payid);
    GDeviceLog().AddLog(llHint, r.logged);
    return r;
  };
  if (!payments) return pay_failed("");

  // A retried confirmation: the payment of this order and trade number is
  // there; finish what the first attempt may have left and answer success.
  for (const auto& p : *payments) {
    // A matching trade number means this payment was already recorded.
    if (p.frecno != in.tradeno) continue;
    // The order is closed only if it is still open (sign 0).
    if (order && order->fsign == 0 && !CloseAsPaid(m, *order, p.fmoneycons, p.fpaytime)) {
      r.outcome = ConfirmOutcome::kOrderCloseFailed;
      r.logged = fmt::format("{} 修改订单状态失败 - orderid[{}] ", label, in.orderid);
      GDeviceLog().AddLog(llHint, r.logged);
      return r;
    }
    if (binding) Unbind(m, *binding, label, "");
    r.outcome = ConfirmOutcome::kOk;
    // Without a cached order, the answer carries a zero order.
    r.order = order ? OrderObject(*order, nullptr, nullptr) : ZeroOrderObject();
    return r;
  }

  std::string userid;
  if (binding) {
    if (!order) {
      // A binding without an order is removed and reported as no order.
      const bool ok = m.user_actives->DeleteToDB(*binding);
      r.outcome = ConfirmOutcome::kNoOrder;
      r.logged = fmt::format("{} 订单不存在,反激活账户{} - cid[{}] orderid[{}] ", label, ok ? "完成" : "失败",
                             binding->fcid, in.orderid);
      GDeviceLog().AddLog(llHint, r.logged);
      return r;
    }
    userid = binding->fcid;
  } else if (order && order->fsign == 2 && payments->empty()) {
    // Released as not charged, then paid at the till: record what was paid.
    GDeviceLog().AddLog(llWarning, fmt::format("{} 已释放未扣费的订单确认支付 - cid[{}] orderid[{}] tradeno[{}]", label,
                                               order->fcid, in.orderid, in.tradeno));
    userid = order->fcid;
  } else {
    r.outcome = ConfirmOutcome::kNoBinding;
    r.logged = fmt::format("订单[{}]不存在", in.orderid);
    return r;
  }

  cache::Tt_s_order_payItem p;
  // An empty payid is treated as an insert failure below.
  p.fpayid = m.order_pays->GetNewPayID();
  p.forderid = in.orderid;
  p.fposid = m.para->sDeviceSN;
  p.fpaymentmethod = in.paymethod;
  p.fpaymenttype = in.platno;
  p.fuserid = userid;
  p.foffline = in.offline;
  p.fpaytime = paytime;
  // moneyback is the sum less the amount paid, never negative: a sum of 12 with 10 paid gives 2.
  p.fmoneypaid = order->fmoneysum;
  p.fmoneycons = in.paymoney;
  p.fmoneyback = NonNegative(order->fmoneysum - in.paymoney);
  p.fupload = 2;
  p.fuptime = paytime;
  p.frecno = in.tradeno;
  if (p.fpayid.empty() || !m.order_pays->InsertToDB(p)) return pay_failed(p.fpayid);
  // The payment row is kept even if closing the order fails.
  if (!CloseAsPaid(m, *order, in.paymoney, paytime)) {
    r.outcome = ConfirmOutcome::kOrderCloseFailed;
    r.logged = fmt::format("{} 修改订单状态失败 - orderid[{}] ", label, in.orderid);
    GDeviceLog().AddLog(llHint, r.logged);
    return r;
  }
  if (binding) Unbind(m, *binding, label, "");
  r.outcome = ConfirmOutcome::kOk;
  r.order = OrderObject(*order, nullptr, nullptr);
  return r;
}

bool CountMealOrders(const MoneyContext& m, const std::string& meal_code, int& all, int& open) {
  // Fills all and open from the order cache's counts for the meal code.
  return m.order_actives->GetNumber(meal_code, all, open);
}

}  // namespace brivel::money
