// TPlatCommThread: the platform communication worker.
//
// Every 100 ms turn, by iPlat: for the face-payment platform (1, 2, 3) it
// keeps a heartbeat every 5 s and an online state that changes only after
// four beats in a row agree (GPlatOffline, each change logged once); while
// online — and always for the catalogue platform (0) — it polls the
// upstream's change flags every 5 s and reloads the base data that changed,
// refreshing the terminals' base information after each successful fetch;
// and it uploads payments and order lines in batches (every 12 s, or after
// 1 s while the client reports more records waiting).
//
// A kind of base data flagged as changed stays pending until its fetch
// succeeds: it is tried again at every poll, so a failed fetch is not lost
// until upstream happens to flag it again. The first poll of a run, and the
// first after the meal code changed, is a full reload of every kind of the
// mode. In work mode 2 the offline-flow upload runs for every face-payment
// iPlat (1..3): settlement charges online under all three, so a payment left
// uncharged by a failed or offline charge must be collected under all three.
//
// Everything upstream is reached through PlatCommHooks, so the thread is
// tested turn by turn under a ManualClock with fakes. An empty fetch hook
// counts as a failed fetch; other empty hooks are skipped (an empty heartbeat
// counts as a failed beat). Batches ask the thread's stop token between
// items, so a stop request ends a batch after the item under way.
//
// Thread safety: Turn() runs on the worker thread (or a test's thread); the
// hooks are called only from there. GPlatOffline and GSyncing are written
// only by this thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/run_para.h"
#include "workers/base_thread.h"

namespace brivel::workers {

// The base-information refresh kinds (the run context's TUpdateType values).
enum class PlatRefresh { kMeals = 0, kDishslists = 1, kDishs = 2, kNutrition = 3, kDevices = 4 };

// The upstream fetches of the base-data caches (each true on success).
struct PlatFetches {
  // Catalogue platform (iPlat 0).
  std::function<bool()> meals_catalogue;      // TMeals::GetMealsFromHttpPost
  std::function<bool()> dishes_catalogue;     // TDishes::GetFromHttpPost3
  std::function<bool()> nutrition_catalogue;  // TNuDishs::GetFromHttpPost
  std::function<bool()> arrange_catalogue;    // TArrangeDishs::GetFromHttpPost
  // Prepose server (iPlat 1, 2) and the stand-alone platform (iPlat 3).
  std::function<bool()> machines_prepose;                // TMachines::GetFromHttpPrepose
  std::function<bool()> meals_prepose;                   // TMeals::GetFromHttpPrepose
  std::function<bool()> dishes_prepose;                  // TDishes::GetFromHttpPrepose
  std::function<bool(bool only_today)> arrange_prepose;  // TArrangeDishs::GetFromHttpPrepose
  std::function<bool()> nutrition_plat;                  // TNuDishs::GetFromHttpPlat
  std::function<bool()> groups_alone;                    // TGroups::GetFromHttpPreposeAloneSystem
  std::function<bool()> machines_alone;                  // TMachines::GetFromHttpPreposeAloneSystem(sEquipmentType)
  std::function<bool(bool only_today)> arrange_alone;    // TArrangeDishs::GetFromHttpAloneSystem
  std::function<bool(bool only_today)> arrange_alone_single;  // TArrangeDishs::GetFromHttpAloneSystemSingle
};

struct PlatCommHooks {
  const TRunPara* para = nullptr;                  // REQUIRES: set, outlives the thread
  std::function<bool()> has_run_context;           // false: the turn only sleeps
  std::function<std::string()> current_meal_code;  // GCurrMealCode

  // Upstream transport: true when a reply was read (`reply`), else `err`.
  std::function<bool(const std::string& url, const std::vector<std::string>& form, std::string& reply,
                     std::string& err)>
      post_form;                                                                               // SendInfo_Post
  std::function<bool(const std::string& url, std::string& reply, std::string& err)> http_get;  // SendInfo_Get

  // The face-payment client.
  using StopCheck = std::function<bool()>;
  using Upload = std::function<bool(bool& more, const StopCheck& stop)>;
  std::function<int(std::string& out)> heart_beat;  // 0: answered correctly
  Upload upload_flow;                               // SendUploadFlow
  Upload upload_detail;                             // SendUploadDetail
  Upload upload_detail_old;                         // SendUploadDetailOld
  Upload upload_detail_alone;                       // SendUploadDetailAlone
  std::function<bool()> tag_category_update;        // TagCategory_Update
  std::function<bool()> tag_category_relations;     // TagCategory_GetItemRelations

  PlatFetches fetch;
  // UpdateBaseInfo with the kind; kDevices also carries terminals' tokens and
  // connections over (ReloadTerminals).
  std::function<void(PlatRefresh kind)> update_base_info;
};

class TPlatCommThread final : public TBaseThread {
 public:
  static constexpr int kTurnSleepMs = 100;
  static constexpr int kHeartTime = 5;  // seconds between heartbeats
  static constexpr int kMax = 3;        // more than this many beats in a row change the state
  static constexpr int64_t kPollPeriodMs = 5000;
  static constexpr int64_t kUploadPeriodMs = 12000;
  static constexpr int64_t kUploadMorePeriodMs = 1000;
  static constexpr int64_t kRelationsPeriodMs = 300000;

  // Clears GPlatOffline (the platform is taken as online at creation).
  TPlatCommThread(bool ASub, PlatCommHooks hooks);
  int Turn() override;

  // The kinds of base data a change poll may reload.
  enum Kind { kMeals, kDishes, kNutrition, kArrange, kDevices, kArrangeSingle, kKindCount };

 private:
  enum class Pending : uint8_t { kNone, kChanged, kFull };
  enum UploadSlot { kFlow, kDetail, kDetailOld, kDetailAlone, kUploadCount };
  struct UploadState {
    int64_t last_ms = 0;
    bool more = false;
  };

  void RunTurn();
  bool CheckPlatformOnline();
  void PollStep(bool (TPlatCommThread::*poll)(bool force));
  bool GetChange_Catalogue(bool force);
  bool GetChange_Prepose(bool force);
  bool GetChange_Alone(bool force);
  // Reads a prepose-style change reply into `flags`; false when there is none.
  bool ReadChangeFlags(const std::string& url, std::string& data);
  // Fetches every pending kind, in `order`; true when all succeeded.
  bool FetchPending(const std::vector<Kind>& order);
  bool FetchOne(Kind k, bool full);
  void Mark(Kind k, bool flagged, bool force);
  void UploadStep(UploadSlot slot);
  void TagCategorySteps();
  bool Stopping() const { return StopRequested(); }

  PlatCommHooks hooks_;
  // _HeartTime, _LastHeartTime, _HeartError, _HeartRight, _Max.
  int64_t last_heart_ms_;
  int heart_error_ = 0;
  int heart_right_ = 0;
  // Turn state.
  std::string seen_meal_code_;
  bool force_ = true;
  bool tag_category_ = true;
  int64_t last_poll_ms_ = 0;
  int64_t last_relations_ms_ = 0;
  std::array<Pending, kKindCount> pending_{};
  std::array<UploadState, kUploadCount> uploads_{};
};

}  // namespace brivel::workers
