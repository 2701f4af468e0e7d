// TTransThread: the settlement and housekeeping worker.
//
// Every turn it first checks whether the day changed (GCurrDate against the
// last day done). On a new day it runs ChangeDay (work modes 2 and 3: the
// orders' day change and the reload of orders, lines and payments), then the
// three purges (logs and tag dumps, overdue tag links, overdue board rows).
// Only ChangeDay holds everything back: a purge that fails is retried on its
// own 10 s schedule while settlement goes on. Between day changes it settles,
// every 30 s, the orders of bindings idle for iDelayPayTime minutes (work
// mode 2), or releases those idle for iDelayClearTime minutes (mode 3).
//
// Settlement never charges twice: under the order's stripe it skips an order
// that is no longer open (only its binding is cleaned up), then writes the
// payment row first, marked kCharging, with the order's number as the trade
// number; the stripe is let go and the order claimed during the platform call
// (booking refuses a claimed order); then the row is completed and the order
// closed. A row found still kCharging on a later run (a crash, or a write that
// failed after the call) is never charged again here: the order is closed and
// the row left claimed; the platform thread takes over a stale claim and
// repeats the same trade number, which the platform answers without charging
// twice.
//
// Testable turn by turn: construct without Start() and call Turn() under a
// ManualClock. Thread safety: Turn() runs on one thread; the caches lock
// themselves.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/run_para.h"
#include "cache/order_actives.h"
#include "cache/order_pays.h"
#include "cache/user_actives.h"
#include "platform/face_pay_port.h"
#include "workers/base_thread.h"

namespace brivel::cache {
class Tt_s_user_bases;
class Tt_s_order_details;
class TStocks;
}  // namespace brivel::cache

namespace brivel::workers {

struct TransContext {
  const TRunPara* para = nullptr;
  cache::Tt_s_user_bases* user_bases = nullptr;
  cache::Tt_s_user_actives* user_actives = nullptr;
  cache::Tt_s_order_actives* order_actives = nullptr;
  cache::Tt_s_order_details* order_details = nullptr;
  cache::Tt_s_order_pays* order_pays = nullptr;
  cache::TStocks* stocks = nullptr;  // null: the two deletes fail quietly
  FacePayPort* plat = nullptr;       // null: no platform; everything is settled as offline
  std::filesystem::path log_folder;
  std::filesystem::path dump_folder;
  std::function<bool()> has_run_context;      // false: the turn only sleeps
  std::function<std::string()> current_date;  // GCurrDate, "yyyy-mm-dd"
};

class TTransThread final : public TBaseThread {
 public:
  static constexpr int64_t kPeriodMs = 30000;
  static constexpr int64_t kRetryMs = 10000;
  static constexpr int kDayDoneSleepMs = 3000;
  static constexpr int kTurnSleepMs = 1000;
  static constexpr int kLogKeepDays = 15;

  TTransThread(bool ASub, TransContext c);
  int Turn() override;

  // The operations of a turn, public for tests.
  bool ChangeDay();
  bool PurgeLogs();
  bool PurgeLinks();
  bool PurgeBoards();
  void SettleOrders();
  void ReleaseExpiredAccounts();

 private:
  void RunDuePurges(int64_t now_ms);
  void SettleOne(const cache::Tt_s_user_activeItem& a);
  void FinishRecorded(const cache::Tt_s_user_activeItem& a, cache::Tt_s_order_activeItem o,
                      cache::Tt_s_order_payItem p);
  void CloseAndUnbind(const cache::Tt_s_user_activeItem& a, cache::Tt_s_order_activeItem o, Currency amount,
                      DateTime paytime, int upload, const AgreementPayResult* charged);
  void Unbind(const cache::Tt_s_user_activeItem& a, const char* what);
  bool StopWanted() const { return StopRequested(); }

  TransContext c_;
  std::string day_done_;  // the last day whose ChangeDay succeeded
  std::array<bool, 3> purge_pending_{};
  std::array<int64_t, 3> purge_next_ms_{};
  int64_t last_period_ms_;
};

}  // namespace brivel::workers
