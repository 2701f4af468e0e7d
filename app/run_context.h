// TAppRunClass: the run context — one object per service run that owns the
// run parameters, every in-memory cache, the HTTP/TCP endpoints, the worker
// threads, the upstream HTTP client pool and the delayed-job pool.
//
// Handlers and workers reach it through GAppRunClass(). Its own fields are
// written only on the service thread during start-up and tear-down; the
// caches lock themselves. Start-up runs the five stages (InitGlobalParam,
// InitDBOBJ, CreateCommService, InitThread, ActiveCommService) and may run
// them again on the same object after a failure: the caches reload in place.
// Tear-down order (the factory's): threads, endpoints, then the object.
// What comes from above app/ (the HTTP methods, the terminal link) arrives
// through the AppWiring given to the constructor.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "base/currency.h"
#include "base/run_para.h"
#include "cache/arrange_dishs.h"
#include "cache/auth.h"
#include "cache/base_info.h"
#include "cache/curr_dishs.h"
#include "cache/device_list_source.h"
#include "cache/devices.h"
#include "cache/dishes.h"
#include "cache/groups.h"
#include "cache/lives.h"
#include "cache/machines.h"
#include "cache/meals.h"
#include "cache/nu_dishs.h"
#include "cache/order_actives.h"
#include "cache/order_details.h"
#include "cache/order_pays.h"
#include "cache/records.h"
#include "cache/rfid_links.h"
#include "cache/rfids.h"
#include "cache/stocks.h"
#include "cache/tag_classes.h"
#include "cache/tag_managers.h"
#include "cache/user_actives.h"
#include "cache/user_bases.h"
#include "endpoints/comm_service.h"
#include "payment/face_plat.h"
#include "platform/conn_link.h"
#include "platform/face_pay_port.h"
#include "terminal/com_pos.h"
#include "workers/device_threads.h"
#include "workers/job_journal.h"
#include "workers/plat_comm_thread.h"
#include "workers/tag_write_jobs.h"
#include "workers/trans_thread.h"

namespace brivel {

enum TUpdateType { utiMeals = 0, utiDishslists = 1, utiDishs = 2, utiNutrition = 3, utiDevices = 4 };

// A shared text written by one thread and read by others.
class GuardedText {
 public:
  std::string Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  void Set(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The meal code and date ("yyyy-mm-dd") of the last base-information refresh.
GuardedText& GCurrMealCode();
GuardedText& GCurrDate();

class TAppRunClass final : public cache::CurrDishHost, public cache::DeviceListSource {
 public:
  // Reads the run parameters from <program_folder>/SYSTEM.INI, creates every
  // cache empty and builds the terminal link of `wiring`; no database work.
  explicit TAppRunClass(std::filesystem::path program_folder, AppWiring wiring = {});
  ~TAppRunClass() override;
  TAppRunClass(const TAppRunClass&) = delete;
  TAppRunClass& operator=(const TAppRunClass&) = delete;

  bool ReadPara();
  // The start-up stages.
  bool InitGlobalParam();
  bool InitDBOBJ();
  bool CreateCommService();
  bool InitThread(bool ASub);
  bool ActiveCommService();
  // Tear-down. BeginStop starts the service's stop: every worker is asked to
  // end, and upstream requests under way get kStopGrace to be answered before
  // they are aborted (an aborted charge is repeated with the same trade number
  // at the next run), so a silent upstream cannot hold the stop up for a
  // whole read time-out. DestroyThread asks every worker at once, then joins.
  static constexpr std::chrono::milliseconds kStopGrace{3000};
  void BeginStop();
  bool UnActiveCommService();
  bool DestroyThread();
  // The platform thread's connections to the upstream servers, the
  // face-payment client and the caches (public for tests).
  workers::PlatCommHooks MakePlatCommHooks();

  std::string GetThreadsInfo(const std::string& sSeparator) const;
  bool DeviceIsLine(const std::string& DeviceID) const override;
  bool DeviceIsLineAt(const std::string& DeviceID, DateTime now, DateTime* stays_until) const override;
  std::optional<uint64_t> ListVersion() const override;
  void UpdateBaseInfo(TUpdateType aType);
  void UpdateNotifyToDevice(const std::string& DeviceID) override;

  // Appends the tag link of a priced weighing to the journal Jobs, to be
  // written by RFIDLinks after a random delay below TRFIDLinks::kDelayBoundMs;
  // true only once the record is in the journal (see JournalDurability). The record
  // is {"POSID","UID","DishID","UnitPrice","Measure","TotalPrice"} with
  // Measure = cCount / 1000 and TotalPrice = cCount x UnitPrice / 1000, not
  // rounded. `cCount` is the quantity in thousandths of the dish's unit.
  // False, with nothing queued, for an empty text, a cCount not above zero, a
  // negative UnitPrice, a value the link table cannot hold, or a refused
  // append. Never waits for the database.
  bool AddRFIDLink(const std::string& posid, const std::string& uid, const std::string& dishid, Currency UnitPrice,
                   Currency cCount);
  // Whether AddRFIDLink waits for the disk: at [JOURNAL] iDurability 1 each
  // append is synced (fdatasync) before it returns; otherwise it is one write
  // to the operating system. Fixed when the journal is made.
  bool AddRFIDLinkWaitsForDisk() const;

  // cache::CurrDishHost
  std::string LocateGroupCodeByDeviceCode(const std::string& code) override;
  std::string CurrMealCode() override { return GCurrMealCode().Get(); }
  // cache::DeviceListSource
  std::optional<cache::CurrentDishView> CurrentDish(const std::string& device_code) const override;
  std::optional<cache::TStockItem> Stock(const std::string& dish_id, const std::string& device_code) const override;

  const TRunPara& RunPara() const { return FRunPara; }
  TCommService* CommService() const { return FCommService.get(); }
  // The terminal link of the wiring; null without one.
  ITerminalLink* TerminalLink() const { return terminal_link_.get(); }
  const std::filesystem::path& ProgramFolder() const { return program_folder_; }

  // Owned objects, created by the constructor (read by handlers and workers).
  std::unique_ptr<cache::TRFIDLinks> RFIDLinks;
  std::unique_ptr<cache::TMeals> FMeals;
  std::unique_ptr<cache::TClassDishs> FDishClass;
  std::unique_ptr<cache::TDishes> FWaress;
  std::unique_ptr<TConnLink> ConnLink;
  std::unique_ptr<cache::TRFIDs> FTags;
  std::unique_ptr<cache::TtagClasss> FTagClass;
  std::unique_ptr<cache::TtagClassPres> FTAGClassPre;
  std::unique_ptr<cache::TArrangeDishs> FArWaress;
  std::unique_ptr<cache::TNuDishs> FNuDishs;
  std::unique_ptr<cache::TMachines> Machines;
  std::unique_ptr<cache::TDevices> Devices;
  std::unique_ptr<cache::TDBBaseInfo> BaseInfo;
  std::unique_ptr<cache::TGroups> MachineGroups;
  std::unique_ptr<cache::TCurrDishs> FCurrDishs;
  std::unique_ptr<cache::TAuTh> FAuTh;  // API clients and their tokens
  std::unique_ptr<cache::TStocks> FStocks;
  std::unique_ptr<TCOMPos> FCOMPos;
  std::unique_ptr<cache::Tslives> Flives;
  std::unique_ptr<cache::Tt_s_user_bases> FUserBases;
  std::unique_ptr<cache::Tt_s_user_actives> FUserActives;
  std::unique_ptr<cache::Tt_s_order_actives> FOrderActives;
  std::unique_ptr<cache::Tt_s_order_details> FOrderDetails;
  std::unique_ptr<cache::Tt_s_order_pays> FOrderPays;
  std::unique_ptr<cache::Tt_s_tag_managers> FManagers;
  std::unique_ptr<cache::TRecords> FRecords;
  // The face-payment platform client; declared after ConnLink and the caches
  // it writes through, so it is destroyed before them.
  std::unique_ptr<TZorelFacePlat> FZorelPlat;
  // The write-ahead journal of tag-link writes (acknowledged, written later).
  std::unique_ptr<workers::JobJournal> Jobs;
  // The face-payment platform as the money path sees it (account checks,
  // charges); null while no platform is configured (iPlat outside 1..3):
  // binding then works as offline and settlement records without charging.
  std::shared_ptr<FacePayPort> FacePay;

 private:
  void RequestWorkersStop();

  std::filesystem::path program_folder_;
  const AppWiring wiring_;
  TRunPara FRunPara;
  std::unique_ptr<TCommService> FCommService;
  std::unique_ptr<workers::TDevicesThread> GDevicesThread;
  std::unique_ptr<workers::TExamStocksThread> GExamStocksThread;
  std::unique_ptr<workers::TTransThread> GTransThread;
  std::unique_ptr<workers::TPlatCommThread> GPlatCommThread;
  // Built last and destroyed first: it reaches the caches above.
  std::unique_ptr<ITerminalLink> terminal_link_;
};

// The process-wide run context; nullptr before start-up and while stopping.
TAppRunClass* GAppRunClass();
void SetGAppRunClass(TAppRunClass* ctx);

}  // namespace brivel
