#include "link/account_commands.h"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "cache/curr_dishs.h"
#include "cache/dishes.h"
#include "cache/machines.h"
#include "cache/meals.h"
#include "cache/order_actives.h"
#include "cache/order_details.h"
#include "cache/records.h"
#include "cache/rfids.h"
#include "cache/tag_managers.h"
#include "cache/user_actives.h"
#include "cache/user_bases.h"
#include "link/encoding.h"

namespace brivel::link {
namespace {

constexpr const char* kAccountInfoName = "RespondAccountInfo";
constexpr int kByTag = 2;    // Tt_s_user_actives / Tt_s_tag_managers selector
constexpr int kByOrder = 0;  // Tt_s_user_actives / Tt_s_order_actives selector
constexpr int kByCid = 0;    // Tt_s_user_bases selector

// A walk-in diner is named after the order that collects the tray.
std::string WalkInName(const std::string& orderid) {
  return "临客" + (orderid.size() >= 2 ? orderid.substr(orderid.size() - 2) : orderid);
}

struct Account {
  uint8_t kind = kAccountNobody;
  std::string name;
  bool found = false;
  Currency amount;
};

Currency OrderSum(const LinkContext& ctx, const std::string& orderid) {
  const auto order = ctx.order_actives->LocateByREQ(kByOrder, orderid);
  return order ? order->fmoneysum : Currency();
}

// The tag's active binding as a customer account; refreshes its last use.
Account CustomerOf(const LinkContext& ctx, const cache::Tt_s_user_activeItem& active, bool walk_in_default) {
  Account a;
  a.kind = kAccountCustomer;
  a.found = true;
  if (const auto user = ctx.user_bases->LocateByREQ(kByCid, active.fcid)) {
    a.name = user->fname;
  } else if (walk_in_default) {
    a.name = WalkInName(active.forderid);
  }
  a.amount = OrderSum(ctx, active.forderid);
  ctx.user_actives->UpdateLastTime(active, Clock().Now());
  return a;
}

std::optional<Account> ManagerOf(const LinkContext& ctx, const std::string& tag) {
  const auto manager = ctx.managers->LocateByREQ(kByTag, tag);
  if (!manager) return std::nullopt;
  Account a;
  a.kind = kAccountManager;
  a.name = manager->fname;
  a.found = true;
  return a;
}

// Work mode 3: a registered tag nobody holds opens a walk-in order.
// Nullopt when the database refused a step.
std::optional<Account> OpenWalkIn(const LinkContext& ctx, const AccountRequest& req) {
  const std::string sn = ctx.order_actives->GetNewSN();
  if (sn.empty()) {
    GDeviceLog().AddLog(llWarning, fmt::format("{} - 申请订单号失败 Tag[{}]", kAccountInfoName, req.tag));
    return std::nullopt;
  }
  const DateTime now = Clock().Now();
  cache::Tt_s_order_activeItem order;
  order.forderid = sn;
  order.fcid = req.tag;
  order.fcreatetime = now;
  order.fmealid = ctx.meals->LocateCurrenctCode(now, 1);
  if (!ctx.order_actives->InsertToDB(order)) {
    GDeviceLog().AddLog(llWarning, fmt::format("{} - 新增订单失败 [{}] Tag[{}]", kAccountInfoName, sn, req.tag));
    return std::nullopt;
  }
  if (!ctx.user_actives->LocateByREQ(kByOrder, sn)) {
    cache::Tt_s_user_activeItem active;
    active.forderid = sn;
    active.fcid = req.tag;
    active.ftag = req.tag;
    active.fposid = req.posid;
    active.frecognizemethod = 0;
    active.fbindingtime = now;
    active.flasttime = now;
    if (!ctx.user_actives->InsertToDB(active)) {
      GDeviceLog().AddLog(llWarning, fmt::format("{} - 账户激活失败 [{}]", kAccountInfoName, req.tag));
      return std::nullopt;
    }
  }
  Account a;
  a.kind = kAccountCustomer;
  a.name = WalkInName(sn);
  a.found = true;
  return a;
}

// Refusal reason of a booking, 0 when booked; `money` gets the booked amount.
TransactionReason Book(const LinkContext& ctx, const AccountRequest& req, Currency& money) {
  if (req.weight == 0 || req.weight > ctx.para->iDishWeightMax) return kBadWeight;
  const auto active = ctx.user_actives->LocateActiveByREQ(kByTag, req.tag);
  if (!active) return kNoAccount;
  const auto cur = ctx.curr_dishs->LocateByDeviceid(ctx.machines->LocateDevicecode(req.posid));
  if (!cur || cur->fDishID.empty() || cur->fDishName.empty()) return kNoDish;
  const auto dish = ctx.dishes->LocateByID(cur->fDishID);
  if (!dish) return kNoDish;

  const Currency kilograms = Currency::FromRaw(int64_t{req.weight} * (Currency::kScale / 1000));
  money = kilograms * cur->fDishPrice;
  // The terminal shows the answer's whole fen (truncated); the order books
  // exactly that, so a diner pays what the table displayed.
  money = Currency::FromCents(Fen(money));
  if (money < Currency::FromCents(1)) money = Currency::FromCents(1);

  const std::string sn = ctx.order_details->GetNewSN();
  if (sn.empty()) return kNoDetailNumber;
  cache::Tt_s_order_detailItem detail;
  detail.fdetailid = sn;
  detail.forderid = active->forderid;
  detail.fposid = req.posid;
  detail.fwarescode = cur->fDishID;
  detail.fuuid = dish->fGuid;
  detail.famount = req.weight / 1000.0;
  detail.funitprice = cur->fDishPrice;
  detail.fmoneysum = money;
  detail.finputmethod = 1;
  if (!ctx.order_details->InsertToDB(detail)) return kDetailNotStored;
  if (!ctx.order_actives->AddDetail(active->forderid, money)) {
    // A line the order total does not count must not be settled later.
    ctx.order_details->DeleteToDB(detail);
    return kOrderNotUpdated;
  }
  ctx.user_actives->UpdateLastTime(*active, Clock().Now());
  return kBooked;
}

std::string KilogramText(uint16_t grams) { return fmt::format("{:.3f}", grams / 1000.0); }

}  // namespace

std::optional<std::vector<uint8_t>> RespondAccountInfo(const LinkContext& ctx, const AccountRequest& req,
                                                       uint8_t state) {
  std::vector<uint8_t> p(17, 0);
  p[1] = req.echo;
  Account account;
  if (state == kStateOk && req.mode != 0) {
    state = kStateFail;
  } else if (state == kStateOk && ctx.para->iWorkMode == 3) {
    if (!ctx.tags->LocateByID(req.tag)) {
      GDeviceLog().AddLog(llWarning, fmt::format("{} - 标签未入库 [{}]", kAccountInfoName, req.tag));
      state = kStateFail;
    } else if (auto manager = ManagerOf(ctx, req.tag)) {
      account = std::move(*manager);
    } else if (const auto active = ctx.user_actives->LocateActiveByREQ(kByTag, req.tag)) {
      account = CustomerOf(ctx, *active, true);
    } else {
      auto walk_in = OpenWalkIn(ctx, req);
      if (!walk_in) return std::nullopt;
      account = std::move(*walk_in);
    }
  } else if (state == kStateOk) {
    if (const auto active = ctx.user_actives->LocateActiveByREQ(kByTag, req.tag)) {
      account = CustomerOf(ctx, *active, false);
    } else if (auto manager = ManagerOf(ctx, req.tag)) {
      account = std::move(*manager);
    }
  }
  p[0] = state;
  p[2] = account.kind;
  PutAnsi(&p[3], 8, account.name);
  p[12] = account.found ? 1 : 0;
  PutFenBE24(&p[13], account.amount, "0x72 amount");
  p[16] = PayloadCheckByte(std::span<const uint8_t>(p.data(), 16));
  return p;
}

std::vector<uint8_t> RespondTransaction(const LinkContext& ctx, const AccountRequest& req, uint8_t state) {
  std::vector<uint8_t> p(7, 0);
  p[1] = req.echo;
  if (state != kStateOk) {
    p[0] = kStateFail;
    p[2] = kTerminalNotLive;
    p[6] = 3;
    return p;
  }
  p[0] = kStateOk;
  if (req.mode != 0) return p;
  p[6] = 3;
  Currency money;
  const TransactionReason reason = Book(ctx, req, money);
  p[2] = reason;
  if (reason == kBooked) {
    PutFenBE24(&p[3], money, "0x80 money");
  } else {
    p[0] = kStateFail;
  }
  return p;
}

std::vector<uint8_t> RespondAlert(const LinkContext& ctx, const AccountRequest& req, uint8_t state) {
  std::vector<uint8_t> p = {kStateFail, req.echo};
  if (state == kStateOk &&
      ctx.records->RecordAlert(req.posid, std::to_string(req.mode), req.tag, KilogramText(req.weight))) {
    p[0] = kStateOk;
  }
  return p;
}

std::vector<uint8_t> RespondEvent(const LinkContext& ctx, const AccountRequest& req, uint8_t state) {
  std::vector<uint8_t> p = {kStateFail, req.echo};
  if (state != kStateOk ||
      !ctx.records->RecordEvent(req.posid, std::to_string(req.mode), req.tag, KilogramText(req.weight))) {
    return p;
  }
  p[0] = kStateOk;
  try {
    if (const auto active = ctx.user_actives->LocateActiveByREQ(kByTag, req.tag)) {
      if (!ctx.user_actives->UpdateLastTime(*active, Clock().Now())) {
        GDeviceLog().AddLog(llError, "RespondEvent - FUserActives - LastTime 更新失败");
      }
    }
  } catch (const std::exception& e) {
    GDeviceLog().AddLog(llError, std::string("RespondEvent - FUserActives - LastTime 更新异常") + e.what());
  }
  return p;
}

}  // namespace brivel::link
