/*
 * Builds the answer payloads for account queries, weighings, alert records and action records from
 * the caches of a LinkContext. RespondAccountInfo resolves a tag to a manager, a customer binding
 * or, in work mode 3, a new walk-in order through ManagerOf, CustomerOf and OpenWalkIn, then packs
 * the chosen Account into a fixed byte layout. RespondTransaction hands the weighing to Book,
 * which checks the request, prices it and writes an order line plus the order's new total.
 * Customer lookups and successful bookings refresh the binding's last-use time, and Book
 * serializes its work on one order through MoneyLocks.
 */
#include "link/account_commands.h"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "app/money_core.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/striped_locks.h"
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
#include "terminal/encoding.h"

namespace brivel::link {
namespace {

constexpr const char* kAccountInfoName = "RespondAccountInfo";
constexpr int kByTag = 2;    // Tt_s_user_actives / Tt_s_tag_managers selector
constexpr int kByOrder = 0;  // Tt_s_user_actives / Tt_s_order_actives selector
constexpr int kByCid = 0;    // Tt_s_user_bases selector

// What the 0x72 answer reports. The defaults (kind nobody, not found, empty name, default amount)
// are sent as they stand when no lookup fills them, as for a refused or not-live request.
struct Account {
  uint8_t kind = kAccountNobody;
  std::string name;
  bool found = false;
  Currency amount;
};

// The order's running total, or a default Currency when the order is not in the cache.
Currency OrderSum(const LinkContext& ctx, const std::string& orderid) {
  const auto order = ctx.order_actives->LocateByREQ(kByOrder, orderid);
  return order ? order->fmoneysum : Currency();
}

// The tag's active binding as a customer account; refreshes its last use.
Account CustomerOf(const LinkContext& ctx, const cache::Tt_s_user_activeItem& active, bool walk_in_default) {
  Account a;
  a.kind = kAccountCustomer;
  a.found = true;
  // The name comes from the customer base by cid. When that is missing, only the work-mode-3
  // caller asks for a walk-in name; the other caller leaves it empty.
  if (const auto user = ctx.user_bases->LocateByREQ(kByCid, active.fcid)) {
    a.name = user->fname;
  } else if (walk_in_default) {
    a.name = money::WalkInName(active.forderid);
  }
  a.amount = OrderSum(ctx, active.forderid);
  // The refresh's result is ignored, so a failed update still answers with the account.
  ctx.user_actives->UpdateLastTime(active, Clock().Now());
  return a;
}

std::optional<Account> ManagerOf(const LinkContext& ctx, const std::string& tag) {
  const auto manager = ctx.managers->LocateByREQ(kByTag, tag);
  if (!manager) return std::nullopt;
  // A manager has no order, so the amount keeps its default.
  Account a;
  a.kind = kAccountManager;
  a.name = manager->fname;
  a.found = true;
  return a;
}

// Work mode 3: a registered tag nobody holds opens a walk-in order (the
// same rule as the device API's query, recognition method 0 here).
// Nullopt when the database refused a step.
std::optional<Account> OpenWalkIn(const LinkContext& ctx, const AccountRequest& req) {
  const money::WalkInResult w = money::OpenWalkIn(*ctx.order_actives, *ctx.user_actives, *ctx.meals, req.tag, req.posid,
                                                  0, kAccountInfoName, GDeviceLog());
  // No binding means the database refused a step, and the caller then builds no answer at all.
  if (!w.binding) return std::nullopt;
  // A binding that came back without a new order is reported like any existing customer, with its
  // order's total.
  if (!w.opened) return CustomerOf(ctx, *w.binding, true);
  // A freshly opened order holds no lines yet, so the amount stays at its default.
  Account a;
  a.kind = kAccountCustomer;
  a.name = money::WalkInName(w.orderid);
  a.found = true;
  return a;
}

// Refusal reason of a booking, 0 when booked; `money` gets the booked amount.
TransactionReason Book(const LinkContext& ctx, const AccountRequest& req, Currency& money) {
  // Weight is in grams. Zero, or more than the configured maximum, is refused before any lookup is
  // made.
  if (req.weight == 0 || req.weight > ctx.para->iDishWeightMax) return kBadWeight;
  const auto active = ctx.user_actives->LocateActiveByREQ(kByTag, req.tag);
  if (!active) return kNoAccount;
  // One booking, confirmation or settlement of an order at a time; an order
  // whose amount is fixed (settled, closed, or being charged) takes no more lines.
  auto held = MoneyLocks().LockOrder(active->forderid);
  // `held` lives until Book returns, so these checks, the line insert and the total update all run
  // under the order's lock. A nonzero fsign or a claimed order is reported as no account.
  const auto order = ctx.order_actives->LocateByREQ(kByOrder, active->forderid);
  if (!order || order->fsign != 0 || MoneyLocks().Claimed(active->forderid)) return kNoAccount;
  // The current dish is found through the device code of posid. A missing dish, or one with an
  // empty id or name, is refused as no dish.
  const auto cur = ctx.curr_dishs->LocateByDeviceid(ctx.machines->LocateDevicecode(req.posid));
  if (!cur || cur->fDishID.empty() || cur->fDishName.empty()) return kNoDish;
  const auto dish = ctx.dishes->LocateByID(cur->fDishID);
  if (!dish) return kNoDish;

  // Grams become kilograms in Currency's raw scale, raw = grams × kScale / 1000. For example, 250
  // g at 12.00 gives 0.25 × 12.00 = 3.00, which is 300 fen.
  const Currency kilograms = Currency::FromRaw(int64_t{req.weight} * (Currency::kScale / 1000));
  money = kilograms * cur->fDishPrice;
  // The terminal shows the answer's whole fen (truncated); the order books
  // exactly that, so a diner pays what the table displayed.
  money = Currency::FromCents(Fen(money));
  // Truncating can reach zero: 1 g at 0.50 is 0.0005, which truncates to 0 fen, and this floor
  // raises it to 1 fen.
  if (money < Currency::FromCents(1)) money = Currency::FromCents(1);

  // An empty serial number means none could be issued; nothing has been written at this point.
  const std::string sn = ctx.order_details->GetNewSN();
  if (sn.empty()) return kNoDetailNumber;
  cache::Tt_s_order_detailItem detail;
  detail.fdetailid = sn;
  detail.forderid = active->forderid;
  detail.fposid = req.posid;
  detail.fwarescode = cur->fDishID;
  detail.fuuid = dish->fGuid;
  // The amount is stored as kilograms in a double, so 250 g is stored as 0.25.
  detail.famount = req.weight / 1000.0;
  detail.funitprice = cur->fDishPrice;
  detail.fmoneysum = money;
  detail.finputmethod = 1;
  // If the insert fails, nothing has been stored yet, so there is nothing to undo.
  if (!ctx.order_details->InsertToDB(detail)) return kDetailNotStored;
  if (!ctx.order_actives->AddDetail(active->forderid, money)) {
    // A line the order total does not count must not be settled later.
    ctx.order_details->DeleteToDB(detail);
    return kOrderNotUpdated;
  }
  // Only a booking that was fully stored refreshes the binding's last use.
  ctx.user_actives->UpdateLastTime(*active, Clock().Now());
  return kBooked;
}

// Grams as kilograms with three decimals: 1500 becomes "1.500" and 250 becomes "0.250".
std::string KilogramText(uint16_t grams) { return fmt::format("{:.3f}", grams / 1000.0); }

}  // namespace

std::optional<std::vector<uint8_t>> RespondAccountInfo(const LinkContext& ctx, const AccountRequest& req,
                                                       uint8_t state) {
  // Layout: byte 0 state, 1 echo, 2 kind, 3–10 name in 8 ANSI bytes, 11 zero, 12 found, 13–15
  // amount in fen big-endian, 16 check byte over bytes 0–15.
  std::vector<uint8_t> p(17, 0);
  p[1] = req.echo;
  Account account;
  // A live terminal asking with a mode other than 0 fails with the empty account. A not-live state
  // skips every branch and is sent unchanged, also with the empty account.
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
  // Seven bytes: 0 state, 1 echo, 2 reason, 3–5 booked amount in fen, and 6, which is 3 on every
  // answer except those for a mode other than 0.
  std::vector<uint8_t> p(7, 0);
  p[1] = req.echo;
  // Not live: the answer fails with reason kTerminalNotLive and nothing is booked.
  if (state != kStateOk) {
    p[0] = kStateFail;
    p[2] = kTerminalNotLive;
    p[6] = 3;
    return p;
  }
  p[0] = kStateOk;
  // A mode other than 0 is answered ok, with reason, amount and byte 6 all zero, and without
  // booking.
  if (req.mode != 0) return p;
  p[6] = 3;
  Currency money;
  const TransactionReason reason = Book(ctx, req, money);
  p[2] = reason;
  if (reason == kBooked) {
    // The amount written here is the whole-fen amount that Book stored on the line.
    PutFenBE24(&p[3], money, "0x80 money");
  } else {
    p[0] = kStateFail;
  }
  return p;
}

std::vector<uint8_t> RespondAlert(const LinkContext& ctx, const AccountRequest& req, uint8_t state) {
  std::vector<uint8_t> p = {kStateFail, req.echo};
  // The answer starts as a failure and becomes ok only when the terminal is live and the record
  // was written. The event id is the mode in decimal, and the weight comes from KilogramText.
  if (state == kStateOk &&
      ctx.records->RecordAlert(req.posid, std::to_string(req.mode), req.tag, KilogramText(req.weight))) {
    p[0] = kStateOk;
  }
  return p;
}

std::vector<uint8_t> RespondEvent(const LinkContext& ctx, const AccountRequest& req, uint8_t state) {
  std::vector<uint8_t> p = {kStateFail, req.echo};
  // When the terminal is not live or the record was not written, the answer fails and no refresh
  // is tried.
  if (state != kStateOk ||
      !ctx.records->RecordEvent(req.posid, std::to_string(req.mode), req.tag, KilogramText(req.weight))) {
    return p;
  }
  // Once the record exists the answer is ok. The binding refresh that follows only logs a failure
  // or an exception and never changes the answer.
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
