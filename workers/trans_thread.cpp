/*
 * Runs as a periodic worker whose Turn handles a new day, scheduled purges, and either settlement
 * of idle accounts (work mode 2) or release of expired ones (mode 3). On a new day, modes 2 and 3
 * first move and reload the order caches, then three purges are scheduled and retried every
 * kRetryMs until each succeeds. Settlement walks a snapshot of active accounts and re-reads each
 * under its order's money lock before closing the order with a pay row. A charge inserts the row
 * first, then releases the lock around the platform call and takes it again, holding a claim that
 * ClaimGuard lifts on every exit.
 */
#include "workers/trans_thread.h"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>

#include "base/clock.h"
#include "base/log.h"
#include "base/metrics.h"
#include "base/striped_locks.h"
#include "cache/file_purge.h"
#include "cache/order_details.h"
#include "cache/stocks.h"
#include "cache/user_bases.h"

namespace brivel::workers {
namespace {

constexpr int kByOrder = 0;
constexpr int kBaseByCid = 0;
// Payment type written on each pay row this thread inserts.
constexpr int kPayType = 98;

// Renders a result as the True/False text written in the log lines.
const char* TF(bool b) { return b ? "True" : "False"; }
void Hint(const std::string& line) { GSysLog().AddLog(llHint, line); }
// Clamps at zero: 10 paid against a 12 charge gives 0 back, not -2.
Currency NonNegative(Currency c) { return c < Currency() ? Currency() : c; }

// nullopt means the query failed, which differs from an empty list (no payment yet); SettleOne
// acts differently on the two.
std::optional<std::vector<cache::Tt_s_order_payItem>> PaymentsOf(const std::string& orderid) {
  cache::Tt_s_order_pays q;
  if (!q.LoadFromDB(" where orderid = ? ", 100, {orderid})) return std::nullopt;
  return q.Snapshot();
}

// Lifts the claim of an order when the settlement of it ends, however it ends.
struct ClaimGuard {
  std::string orderid;
  // Runs on every exit from SettleOne after a successful Claim, early returns and exceptions
  // included; an empty orderid means no claim is held.
  ~ClaimGuard() {
    if (!orderid.empty()) MoneyLocks().Unclaim(orderid);
  }
};

}  // namespace

TTransThread::TTransThread(bool ASub, TransContext c)
    : TBaseThread(ASub), c_(std::move(c)), last_period_ms_(Clock().Now().ms()) {}

int TTransThread::Turn() {
  if (Paused()) return kPausedSleepMs;
  // has_run_context is optional; when set and false the thread sleeps as if paused.
  if (c_.has_run_context && !c_.has_run_context()) return kPausedSleepMs;
  try {
    const int64_t now_ms = Clock().Now().ms();
    const std::string day = c_.current_date ? c_.current_date() : std::string();
    if (day != day_done_) {
      const int mode = c_.para->iWorkMode;
      // The caches must hold the new day's orders before anything settles.
      if ((mode == 2 || mode == 3) && !ChangeDay()) return static_cast<int>(kRetryMs);
      day_done_ = day;
      // All three purges become due at once and stay pending until each one succeeds.
      purge_pending_ = {true, true, true};
      purge_next_ms_ = {now_ms, now_ms, now_ms};
      RunDuePurges(now_ms);
      // The day-change Turn does no settlement and is not counted as a loop.
      return kDayDoneSleepMs;
    }
    RunDuePurges(now_ms);
    const int mode = c_.para->iWorkMode;
    // llabs makes a clock set back by more than kPeriodMs trigger a run as well.
    if ((mode == 2 || mode == 3) && std::llabs(now_ms - last_period_ms_) > kPeriodMs) {
      if (mode == 2) {
        SettleOrders();
      } else {
        ReleaseExpiredAccounts();
      }
      // Read again after the work, so the next period counts from the end of this run.
      last_period_ms_ = Clock().Now().ms();
    }
    RecordLoop();
    return kTurnSleepMs;
  } catch (const std::exception& e) {
    GSysLog().AddLog(llError, std::string("TTransThread") + e.what());
    return kDayDoneSleepMs;
  }
}

void TTransThread::RunDuePurges(int64_t now_ms) {
  for (size_t k = 0; k < purge_pending_.size(); ++k) {
    if (!purge_pending_[k] || now_ms < purge_next_ms_[k]) continue;
    // Index 0 purges logs, 1 tag links and 2 boards; a failure makes that purge due again kRetryMs
    // later, on this same day.
    const bool ok = k == 0 ? PurgeLogs() : k == 1 ? PurgeLinks() : PurgeBoards();
    if (ok) {
      purge_pending_[k] = false;
    } else {
      purge_next_ms_[k] = now_ms + kRetryMs;
    }
  }
}

bool TTransThread::ChangeDay() {
  bool ok = false;
  try {
    // The chain stops at the first failing step: the next-day move runs before the three caches
    // reload, and any failure makes the whole change fail.
    ok = c_.order_actives->DoNextDay() && c_.order_actives->LoadFromDB({}, 0) && c_.order_details->LoadFromDB() &&
         c_.order_pays->LoadFromDB({}, 10);
    GSysLog().AddLog(llHint, std::string("换天执行订单数据迁移及缓存加载...") + TF(ok));
  } catch (const std::exception& e) {
    GSysLog().AddLog(llError, std::string("换天执行订单数据迁移及缓存加载出现异常-") + e.what());
    ok = false;
  }
  return ok;
}

bool TTransThread::PurgeLogs() {
  try {
    // Files older than kLogKeepDays days before now are removed.
    const DateTime before = Clock().Now().AddDays(-kLogKeepDays);
    cache::PurgeFilesBefore(nullptr, c_.log_folder, 1, before);
    // Tag dumps are kept as long as the logs.
    if (!c_.dump_folder.empty()) cache::PurgeFilesBefore(nullptr, c_.dump_folder, 1, before);
    GSysLog().AddLog(llMessage, "删除过期[日志]-完成");
    return true;
  } catch (const std::exception& e) {
    GSysLog().AddLog(llError, std::string("删除过期[日志]出现异常-") + e.what());
    return false;
  }
}

bool TTransThread::PurgeLinks() {
  // Without a stocks cache the purge counts as failed, so it is retried every kRetryMs for the
  // rest of the day.
  if (c_.stocks == nullptr) return false;
  try {
    const bool ok = c_.stocks->DeleteOverdueLink();
    GSysLog().AddLog(llMessage, std::string("删除过期[绑定关系]-") + TF(ok));
    return ok;
  } catch (const std::exception& e) {
    GSysLog().AddLog(llError, std::string("删除过期[绑定关系]出现异常-") + e.what());
    return false;
  }
}

bool TTransThread::PurgeBoards() {
  if (c_.stocks == nullptr) return false;
  try {
    const bool ok = c_.stocks->DeleteOverdueBoard();
    GSysLog().AddLog(llMessage, std::string("删除过期[看板信息]-") + TF(ok));
    return ok;
  } catch (const std::exception& e) {
    GSysLog().AddLog(llError, std::string("删除过期[看板信息]出现异常-") + e.what());
    return false;
  }
}

void TTransThread::Unbind(const cache::Tt_s_user_activeItem& a, const char* what) {
  const bool ok = c_.user_actives->DeleteToDB(a);
  Hint(fmt::format("TTransThread {}反激活账户{} - cid[{}] orderid[{}] ", what, ok ? "完成" : "失败", a.fcid,
                   a.forderid));
}

void TTransThread::SettleOrders() {
  const DateTime now = Clock().Now();
  // Minutes to seconds: an iDelayPayTime of 3 gives 180 s.
  const int64_t idle_s = int64_t{c_.para->iDelayPayTime} * 60;
  const auto actives = c_.user_actives->Snapshot();
  // Walks a snapshot from its end; `i-- > 0` runs no iteration for an empty one. Each entry is
  // re-read under its lock in SettleOne, since the snapshot may be stale.
  for (size_t i = actives.size(); i-- > 0;) {
    // Between accounts only: a charge and its record are never split by a stop.
    if (StopWanted()) return;
    // Integer seconds: an account idle for 179.9 s with a 180 s limit is left for a later run.
    if ((now.ms() - actives[i].flasttime.ms()) / 1000 < idle_s) continue;
    SettleOne(actives[i]);
  }
}

void TTransThread::SettleOne(const cache::Tt_s_user_activeItem& seen) {
  // The lock is held through the lookups and database writes and released only around the platform
  // call.
  auto held = MoneyLocks().LockOrder(seen.forderid);
  // Confirmed or released meanwhile: nothing left to do.
  const auto a = c_.user_actives->LocateByREQ(kByOrder, seen.forderid);
  if (!a) return;
  auto o = c_.order_actives->LocateByREQ(kByOrder, a->forderid);
  if (!o) {
    Unbind(*a, "订单不存在,");
    return;
  }
  if (o->fsign != 0) {
    // Settled or closed already: never charge it again, only free the tray.
    Unbind(*a, "");
    return;
  }
  const DateTime now = Clock().Now();
  // A zero-sum order is closed as sign 2 and invalid, without any pay row.
  if (o->fmoneysum.ToCents() == 0) {
    o->fsign = 2;
    o->fvalid = 0;
    o->fmoneydiscount = Currency();
    o->fmoneycons = Currency();
    o->fendtime = now;
    o->fsign_pay = 1;
    o->fsign_detail = 1;
    if (c_.order_actives->EndOrderToDBIf(*o, 0)) {
      Unbind(*a, "");
    } else {
      Hint(fmt::format("TTransThread 订单金额为0.00,修改订单状态失败 - orderid[{}] ", o->forderid));
    }
    return;
  }
  const auto pays = PaymentsOf(o->forderid);
  if (!pays) return;  // whether it was charged cannot be told now: the next run looks again
  // A pay row already exists from an earlier run that stopped before closing the order; the order
  // is finished from that row and not charged again.
  if (!pays->empty()) {
    FinishRecorded(*a, *o, pays->front());
    return;
  }

  cache::Tt_s_order_payItem p;
  p.forderid = o->forderid;
  p.fposid = c_.para->sDeviceSN;
  p.fpaymentmethod = a->frecognizemethod;
  p.fpaymenttype = kPayType;
  p.fuserid = a->fcid;
  p.fpaytime = now;
  p.fmoneypaid = o->fmoneysum;
  p.fuptime = now;
  bool charge = false;
  std::string first;
  // Without a platform, or while it is offline, no charge is made and the row is written offline
  // with fupload 0.
  const bool offline = c_.plat == nullptr || c_.plat->Offline();
  // An order without a meal code shares no meal with another one.
  if (c_.para->iMealPayOnce == 1 && !o->fmealid.empty() &&
      c_.order_actives->LocateUserHaveCurrMealOrder(a->fcid, o->fmealid, now.Format("yyyy-mm-dd"), o->forderid, first) >
          0) {
    p.fmoneycons = Currency();
    p.foffline = offline ? 1 : 0;
    p.frecno = first;
    p.fupload = 2;
    p.fremarks = "该餐段已有扣费记录,本订单不重复扣费 - " + first;
  } else {
    // A non-negative cPayDefiniteValue is a fixed charge, a negative one means the order sum: sum
    // 15 with value 12 charges 12 and gives 3 back; value -1 charges 15.
    p.fmoneycons = c_.para->cPayDefiniteValue >= Currency() ? c_.para->cPayDefiniteValue : o->fmoneysum;
    if (offline) {
      p.foffline = 1;
      p.fupload = 0;
    } else {
      charge = true;
      p.foffline = 0;
      // The row is written as charging before the call, so a run that stops mid-call leaves a
      // marker that FinishRecorded will not charge over.
      p.fupload = kPayCharging;
      p.frecno = o->forderid;
    }
  }
  p.fmoneyback = NonNegative(p.fmoneypaid - p.fmoneycons);
  p.fpayid = c_.order_pays->GetNewPayID();
  // Without a pay id or an inserted row nothing changes, and the account stays active for the next
  // run.
  if (p.fpayid.empty() || !c_.order_pays->InsertToDB(p)) {
    Hint(fmt::format("TTransThread 插入支付信息失败 - orderid[{}], payid[{}] ", o->forderid, p.fpayid));
    return;
  }
  if (!charge) {
    CloseAndUnbind(*a, *o, p.fmoneycons, now, p.fupload, nullptr);
    return;
  }

  // The row exists: now charge, without holding the stripe across the call.
  ClaimGuard claim;
  // The claim is recorded only if Claim succeeds; the charge goes ahead either way.
  if (MoneyLocks().Claim(o->forderid)) claim.orderid = o->forderid;
  // Released so that other work on this order's stripe is not blocked for the length of the
  // network call.
  held.Unlock();
  AgreementPayRequest rq;
  rq.cid = a->fcid;
  rq.amount = p.fmoneycons;
  rq.term_trade_no = o->forderid;
  rq.pay_time = now;
  const AgreementPayResult res = c_.plat->AgreementPay(rq);
  // Taken again before the row and order are written with the result.
  held = MoneyLocks().LockOrder(o->forderid);
  if (res.code == 0) {
    p.fupload = 1;
    if (!res.trade_no.empty()) p.frecno = res.trade_no;
    // The platform's time when it parses, otherwise the local time now.
    p.fuptime = DateTime::Parse(res.plat_time).value_or(Clock().Now());
  } else {
    // A refused charge leaves fupload 0 with the code and message in the remarks; the order still
    // closes, without fsign_pay.
    p.fupload = 0;
    p.fremarks = fmt::format("code:{} msg:{}", res.code, res.msg);
    Hint(fmt::format("TTransThread 反激活账户失败 - cid[{}] orderid[{}] 前置返回 Code-{} Msg-{}, 转为后台线程处理... ",
                     a->fcid, o->forderid, res.code, res.msg));
  }
  if (!c_.order_pays->AlReadySubmitted(p)) {
    // Left kCharging: the next run hands it to the report, never charges again.
    Hint(fmt::format("TTransThread 更新支付信息失败 - orderid[{}], payid[{}] ", o->forderid, p.fpayid));
    return;
  }
  // Only a successful charge passes its result on, so only then is the cached balance updated.
  CloseAndUnbind(*a, *o, p.fmoneycons, now, p.fupload, res.code == 0 ? &res : nullptr);
}

void TTransThread::FinishRecorded(const cache::Tt_s_user_activeItem& a, cache::Tt_s_order_activeItem o,
                                  cache::Tt_s_order_payItem p) {
  if (p.fupload == kPayCharging) {
    // The outcome of that charge is unknown here. The row stays claimed: once
    // the claim is stale the platform thread repeats it with the same trade
    // number, which the platform recognises. Rewriting it here could race a
    // charge of that thread in flight.
    Hint(fmt::format("TTransThread 扣费结果未知,转为后台线程处理 - orderid[{}], payid[{}] ", o.forderid, p.fpayid));
  }
  // The order's end time is the pay time of the existing row, not now.
  CloseAndUnbind(a, std::move(o), p.fmoneycons, p.fpaytime, p.fupload, nullptr);
}

void TTransThread::CloseAndUnbind(const cache::Tt_s_user_activeItem& a, cache::Tt_s_order_activeItem o, Currency amount,
                                  DateTime paytime, int upload, const AgreementPayResult* charged) {
  // fsign_pay is set only for a charged row (1) or one covered by an earlier order of the meal
  // (2); 0 and charging leave it unset.
  if (upload == 1 || upload == 2) o.fsign_pay = 1;
  o.fsign = 1;
  o.fvalid = 1;
  o.fmoneycons = amount;
  // Discount is sum minus charge, floored at zero: sum 15 charged 12 gives 3.
  o.fmoneydiscount = NonNegative(o.fmoneysum - amount);
  o.fendtime = paytime;
  // If the order cannot be closed the account stays active; the next run finds the pay row and
  // goes through FinishRecorded, not a new charge.
  if (!c_.order_actives->EndOrderToDBIf(o, 0)) {
    Hint(fmt::format("TTransThread 修改订单状态失败 - orderid[{}] ", o.forderid));
    return;
  }
  metrics::Metrics().orders_settled.Inc();
  Unbind(a, "");
  if (charged == nullptr) return;
  // The user's cached balance takes the balance the platform returned with the charge.
  if (auto u = c_.user_bases->LocateByREQ(kBaseByCid, a.fcid)) {
    u->fbalance = charged->balance;
    if (!c_.user_bases->UpdateToDB(*u)) {
      Hint(fmt::format("TTransThread 更新账户余额失败 - cid[{}] orderid[{}] ", a.fcid, a.forderid));
    }
  }
}

void TTransThread::ReleaseExpiredAccounts() {
  const DateTime now = Clock().Now();
  // Minutes to seconds, as in SettleOrders, using the clear delay instead of the pay delay.
  const int64_t idle_s = int64_t{c_.para->iDelayClearTime} * 60;
  const auto actives = c_.user_actives->Snapshot();
  for (size_t i = actives.size(); i-- > 0;) {
    if (StopWanted()) return;
    if ((now.ms() - actives[i].flasttime.ms()) / 1000 < idle_s) continue;
    // The same per-order lock as settlement, so a release and a settlement of one order never
    // interleave.
    auto held = MoneyLocks().LockOrder(actives[i].forderid);
    const auto a = c_.user_actives->LocateByREQ(kByOrder, actives[i].forderid);
    if (!a) continue;
    auto o = c_.order_actives->LocateByREQ(kByOrder, a->forderid);
    if (!o) {
      Unbind(*a, "订单不存在,");
      continue;
    }
    if (o->fsign != 0) {
      // Paid meanwhile: its payment stands; only the tray is freed.
      Unbind(*a, "");
      continue;
    }
    // An unpaid expired order is closed as sign 2 and invalid, with its pay and detail flags set
    // to 2; no pay row is written.
    o->fsign = 2;
    o->fvalid = 0;
    o->fmoneydiscount = Currency();
    o->fmoneycons = Currency();
    o->fendtime = Clock().Now();
    o->fsign_pay = 2;
    o->fsign_detail = 2;
    if (c_.order_actives->EndOrderToDBIf(*o, 0)) {
      Unbind(*a, "");
    } else {
      Hint(fmt::format("TTransThread 订单金额为0.00,修改订单状态失败 - orderid[{}] ", o->forderid));
    }
  }
}

}  // namespace brivel::workers
