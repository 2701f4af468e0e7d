/*
 * Builds and owns the program's run state: the caches, the face-payment platform, the tag-write
 * journal, the communication endpoints and the four worker threads, and publishes it through a
 * global pointer. The constructor reads the parameters first, because the link, the platform
 * config and the journal options are taken from them, then creates every cache, the platform, the
 * journal and finally the terminal link. InitDBOBJ fills the caches from the database,
 * CreateCommService and InitThread hand the workers and endpoints callbacks and raw pointers into
 * this object, and DestroyThread and the destructor stop them again. UpdateBaseInfo keeps each
 * device's current dish and nutrition in step with meals, arrangements and machines, then notifies
 * the changed devices' terminals.
 */
#include "app/run_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <set>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/metrics.h"
#include "cache/terminal_reload.h"
#include "payment/face_pay_adapter.h"
#include "terminal/memory_rings.h"
#include "terminal/notice_list.h"
#include "workers/tag_write_jobs.h"

namespace brivel {

namespace {

// The published run context: workers and the comm service only test it for null. The release store
// in SetGAppRunClass pairs with the acquire load in GAppRunClass, so a thread that sees the
// pointer also sees the construction that preceded it.
std::atomic<TAppRunClass*> g_run_context{nullptr};

// The "True"/"False" text used in the load and thread log lines.
const char* TF(bool b) { return b ? "True" : "False"; }

}  // namespace

// Allocated on the heap and never freed, so no static destructor runs for it and a thread still
// reading it at exit finds it alive; GCurrDate does the same.
GuardedText& GCurrMealCode() {
  static GuardedText* t = new GuardedText();
  return *t;
}
GuardedText& GCurrDate() {
  static GuardedText* t = new GuardedText();
  return *t;
}

TAppRunClass* GAppRunClass() { return g_run_context.load(std::memory_order_acquire); }
void SetGAppRunClass(TAppRunClass* ctx) { g_run_context.store(ctx, std::memory_order_release); }

TAppRunClass::TAppRunClass(std::filesystem::path program_folder, AppWiring wiring)
    : program_folder_(std::move(program_folder)), wiring_(std::move(wiring)) {
  // Must come first: ConnLink takes FRunPara.iPlat, and the platform config below reads the URLs,
  // serial number and merchant id.
  ReadPara();
  RFIDLinks = std::make_unique<cache::TRFIDLinks>();
  FMeals = std::make_unique<cache::TMeals>();
  FDishClass = std::make_unique<cache::TClassDishs>();
  FWaress = std::make_unique<cache::TDishes>();
  ConnLink = std::make_unique<TConnLink>(FRunPara.iPlat);
  FTags = std::make_unique<cache::TRFIDs>();
  FTagClass = std::make_unique<cache::TtagClasss>();
  FTAGClassPre = std::make_unique<cache::TtagClassPres>();
  FArWaress = std::make_unique<cache::TArrangeDishs>();
  FNuDishs = std::make_unique<cache::TNuDishs>();
  Machines = std::make_unique<cache::TMachines>();
  Devices = std::make_unique<cache::TDevices>();
  // The callback gives the code of the meal found for the current time, or nullopt when no meal
  // covers it; it reads FMeals, which is created above.
  BaseInfo = std::make_unique<cache::TDBBaseInfo>([this]() -> std::optional<std::string> {
    const auto meal = FMeals->LocateByTime(Clock().Now(), false);
    if (!meal) return std::nullopt;
    return meal->fCode;
  });
  MachineGroups = std::make_unique<cache::TGroups>();
  FCurrDishs = std::make_unique<cache::TCurrDishs>();
  FAuTh = std::make_unique<cache::TAuTh>();
  FStocks = std::make_unique<cache::TStocks>();
  // Serial bytes go to the terminal link under kSerialLinkHandle with error 0; terminal_link_ is
  // set only at the end of the constructor, so bytes arriving earlier are dropped.
  FCOMPos = std::make_unique<TCOMPos>([this](std::span<const uint8_t> bytes) {
    if (terminal_link_) terminal_link_->RecvBuffer(kSerialLinkHandle, bytes.data(), bytes.size(), 0);
  });
  Flives = std::make_unique<cache::Tslives>();
  FUserBases = std::make_unique<cache::Tt_s_user_bases>();
  FUserActives = std::make_unique<cache::Tt_s_user_actives>();
  FOrderActives = std::make_unique<cache::Tt_s_order_actives>();
  FOrderDetails = std::make_unique<cache::Tt_s_order_details>();
  FOrderPays = std::make_unique<cache::Tt_s_order_pays>();
  FManagers = std::make_unique<cache::Tt_s_tag_managers>();
  FRecords = std::make_unique<cache::TRecords>();

  FacePlatConfig plat;
  plat.sUrl_Plat = FRunPara.Url_ZorelPlat;
  plat.AAloneSystem = FRunPara.iPlat == 3;
  // iPlat 3 is the alone system: its prepose URL stays empty.
  plat.sUrl_Prepose = plat.AAloneSystem ? std::string() : FRunPara.Url_Prepose;
  plat.sSerialNo = FRunPara.sDeviceSN;
  plat.sMerchId = FRunPara.sMerchId;
  plat.charge_spool_file = program_folder_ / "spool" / "face_charges.jsonl";
  // The platform object is built for every iPlat; only FacePay depends on the 1..3 range, and
  // tc.plat below is null without it.
  FZorelPlat = std::make_unique<TZorelFacePlat>(
      *ConnLink, std::move(plat),
      FacePlatCaches{FOrderActives.get(), FOrderDetails.get(), FOrderPays.get(), FUserBases.get(), FMeals.get(),
                     FWaress.get(), FTAGClassPre.get()});
  // Without a platform (iPlat outside 1..3) there is nobody to ask or charge.
  if (FRunPara.iPlat >= 1 && FRunPara.iPlat <= 3) FacePay = std::make_shared<FacePlatPort>(*FZorelPlat);

  workers::JournalOptions journal;
  // Only iJournalDurability 1 gives kPowerLoss; every other value gives kProcess. A sync interval
  // of 0 or less falls back to the journal's default.
  journal.durability =
      FRunPara.iJournalDurability == 1 ? workers::JournalDurability::kPowerLoss : workers::JournalDurability::kProcess;
  journal.sync_interval_ms =
      FRunPara.iJournalSyncInterval > 0 ? FRunPara.iJournalSyncInterval : workers::JournalOptions::kSyncIntervalMs;
  Jobs = workers::MakeTagWriteJournal(program_folder_, journal, *RFIDLinks);
  Jobs->Start();  // writes what the last run left in the journal
  // Created last because the factory receives the whole object, whose caches must already exist.
  if (wiring_.make_terminal_link) terminal_link_ = wiring_.make_terminal_link(*this);
}

TAppRunClass::~TAppRunClass() {
  // Threads and endpoints are gone already (the factory stops them first);
  // stopping here too keeps a partial start-up safe to tear down.
  DestroyThread();
  // Endpoints stop after the threads and before the serial port, and the journal stops last so
  // jobs posted by the stopped workers are still written or kept.
  UnActiveCommService();
  if (FCOMPos) FCOMPos->ClosePort();
  if (Jobs) Jobs->Stop();  // writes what it can; the rest stays in the journal
}

bool TAppRunClass::ReadPara() { return brivel::ReadPara(SystemIniPath(program_folder_), FRunPara); }

// Rereads the parameters and forces iComport to 0; true when ConnLink accepts the parameters,
// otherwise the read result, so a failed read is hidden by a successful InitParam.
bool TAppRunClass::InitGlobalParam() {
  const bool read = ReadPara();
  FRunPara.iComport = 0;
  if (ConnLink && ConnLink->InitParam(FRunPara)) return true;
  return read;
}

bool TAppRunClass::InitDBOBJ() {
  // Every load runs even after one fails; `all` records whether each succeeded. The result is
  // false when any load failed or when LogFailure caught an exception.
  bool all = true;
  const bool ran = LogFailure(GSysLog(), llError, "InitDBOBJ Err - ", [&] {
    auto load = [&](const char* what, bool ok) {
      GSysLog().AddLog(llMessage, fmt::format("加载[{}]-{}", what, TF(ok)));
      all = all && ok;
    };
    load("餐次", FMeals->LoadFromDB());
    load("商品", FWaress->LoadFromDB());
    load("排菜信息", FArWaress->LoadFromDB());
    load("营养信息", FNuDishs->LoadFromDB());
    load("终端设备1", Machines->LoadFromDB());
    load("终端设备2", Devices->LoadFromDB());
    load("电子标签", FTags->LoadFromDB({}, true));
    load("标签类别", FTagClass->LoadFromDB());
    load("计价信息", FTAGClassPre->LoadFromDB());
    load("终端许可", FAuTh->LoadFromDB());
    load("基础人员", FUserBases->LoadFromDB());
    load("激活人员", FUserActives->LoadFromDB());
    load("订单", FOrderActives->LoadFromDB({}, 0));
    load("管理员", FManagers->LoadFromDB());
    // Runs after machines and meals are loaded, so the current-dish entries are built from the
    // fresh register.
    UpdateBaseInfo(utiDevices);
    GSysLog().AddLog(llMessage, fmt::format("加载[终端缓存]-{}", TF(all)));
  });
  return ran && all;
}

bool TAppRunClass::CreateCommService() {
  UnActiveCommService();  // a retried start-up builds the endpoints afresh
  CommServiceOptions options;
  // Negative parameters are clamped to 0 before the unsigned conversion.
  options.tcp.handshake_timeout = std::chrono::milliseconds(std::max(0, FRunPara.iHandshakeTimeOut));
  options.tcp.max_per_address = static_cast<size_t>(std::max(0, FRunPara.iSockMaxPerAddr));
  options.http.max_per_address = static_cast<size_t>(std::max(0, FRunPara.iHttpMaxPerAddr));
  FCommService = std::make_unique<TCommService>(static_cast<uint16_t>(FRunPara.iHttpPort),
                                                static_cast<uint16_t>(FRunPara.iSockPort), options);
  FCommService->SetRunContextCheck([] { return GAppRunClass() != nullptr; });
  if (wiring_.register_methods) wiring_.register_methods(*this, *FCommService);
  // The callbacks hold the raw link pointer; the destructor stops the service in its body, before
  // the member holding the link is destroyed.
  if (ITerminalLink* link = terminal_link_.get()) {
    FCommService->RegSocketProc(
        [link](LinkHandle h, const uint8_t* buf, size_t len, int err) { link->RecvBuffer(h, buf, len, err); },
        [link](LinkHandle h, const std::string& addr, uint16_t port, bool& allow) {
          link->OnAccept(h, addr, port, allow);
        },
        [link](LinkHandle h) { link->OnDisAccept(h); });
    FCommService->RegSocketInlineRecv(
        [link](LinkHandle h, const uint8_t* buf, size_t len) { return link->RecvInline(h, buf, len); });
  }
  return true;
}

bool TAppRunClass::InitThread(bool ASub) {
  // Returns false when anything throws. DestroyThread runs first, so a repeated call never leaves
  // the earlier workers running beside the new ones.
  return LogFailure(GSysLog(), llMessage, "InitThread Err - ", [&] {
    DestroyThread();
    workers::DeviceThreadHooks dh;
    dh.has_run_context = [] { return GAppRunClass() != nullptr; };
    // The hooks read FRunPara at each call, so values reread by InitGlobalParam reach the running
    // worker.
    dh.timeout_ms = [this] { return FRunPara.iTimeout; };
    dh.kick_out = [this](int32_t t) { Flives->KickOut(t, Machines.get()); };
    dh.update_meals = [this] { UpdateBaseInfo(utiMeals); };
    dh.meal_code_at = [this](DateTime at) { return FMeals->LocateCurrenctCode(at, 1); };
    dh.current_meal_code = [] { return GCurrMealCode().Get(); };
    if (ITerminalLink* link = terminal_link_.get()) {
      dh.check_notif_list = [link](int& index) { return link->CheckNotifList(index); };
    }
    GDevicesThread = std::make_unique<workers::TDevicesThread>(ASub, std::move(dh));
    GDevicesThread->Start();

    workers::StockThreadHooks sh;
    sh.has_run_context = [] { return GAppRunClass() != nullptr; };
    sh.period_ms = [this] { return FRunPara.iStoken; };
    sh.reload = [this] { return FStocks->LoadFromDB(); };
    GExamStocksThread = std::make_unique<workers::TExamStocksThread>(ASub, std::move(sh));
    GExamStocksThread->Start();

    workers::TransContext tc;
    tc.para = &FRunPara;
    tc.user_bases = FUserBases.get();
    tc.user_actives = FUserActives.get();
    tc.order_actives = FOrderActives.get();
    tc.order_details = FOrderDetails.get();
    tc.order_pays = FOrderPays.get();
    tc.stocks = FStocks.get();
    tc.plat = FacePay.get();
    tc.log_folder = program_folder_ / "log";
    tc.dump_folder = cache::TRFIDs::DumpFolder();
    tc.has_run_context = [] { return GAppRunClass() != nullptr; };
    tc.current_date = [] { return GCurrDate().Get(); };
    // Work mode 2 without a platform still starts the transaction worker; this warning is logged
    // each time the workers are started.
    if (FRunPara.iWorkMode == 2 && FacePay == nullptr) {
      GSysLog().AddLog(llWarning, "未配置人脸支付平台(iPlat不在1..3): 结算订单按脱机记录, 不向平台扣费");
    }
    GTransThread = std::make_unique<workers::TTransThread>(ASub, std::move(tc));
    GTransThread->Start();

    GPlatCommThread = std::make_unique<workers::TPlatCommThread>(ASub, MakePlatCommHooks());
    GPlatCommThread->Start();
  });
}

// update_base_info casts a PlatRefresh straight to TUpdateType; this keeps the five values
// identical, so the cast selects the same refresh.
static_assert(static_cast<int>(workers::PlatRefresh::kMeals) == utiMeals &&
              static_cast<int>(workers::PlatRefresh::kDishslists) == utiDishslists &&
              static_cast<int>(workers::PlatRefresh::kDishs) == utiDishs &&
              static_cast<int>(workers::PlatRefresh::kNutrition) == utiNutrition &&
              static_cast<int>(workers::PlatRefresh::kDevices) == utiDevices);

// The hooks capture raw pointers to ConnLink, the platform and the caches; they stay valid while
// this object lives, which is longer than the worker thread.
workers::PlatCommHooks TAppRunClass::MakePlatCommHooks() {
  using workers::PlatRefresh;
  workers::PlatCommHooks h;
  h.para = &FRunPara;
  h.has_run_context = [] { return GAppRunClass() != nullptr; };
  h.current_meal_code = [] { return GCurrMealCode().Get(); };
  TConnLink* link = ConnLink.get();
  h.post_form = [link](const std::string& url, const std::vector<std::string>& form, std::string& reply,
                       std::string& err) { return link->SendInfo_Post(url, form, reply, err); };
  h.http_get = [link](const std::string& url, std::string& reply, std::string& err) {
    return link->SendInfo_Get(url, reply, err);
  };

  TZorelFacePlat* plat = FZorelPlat.get();
  using Stop = workers::PlatCommHooks::StopCheck;
  h.heart_beat = [plat](std::string& out) { return plat->Heart_Beat(out); };
  cache::Tt_s_order_pays* pays = FOrderPays.get();
  // CountUncharged yields nothing when the count fails; the gauge then keeps its previous value,
  // while the upload result is returned unchanged.
  h.upload_flow = [plat, pays](bool& more, const Stop& stop) {
    const bool ok = plat->SendUploadFlow(more, stop);
    // Counted here, on the thread that charges them, so a scrape never waits
    // on the database.
    if (const auto n = pays->CountUncharged()) metrics::Metrics().payments_pending.Set(*n);
    return ok;
  };
  h.upload_detail = [plat](bool& more, const Stop& stop) { return plat->SendUploadDetail(more, stop); };
  h.upload_detail_old = [plat](bool& more, const Stop& stop) { return plat->SendUploadDetailOld(more, stop); };
  h.upload_detail_alone = [plat](bool& more, const Stop& stop) { return plat->SendUploadDetailAlone(more, stop); };
  h.tag_category_update = [plat] { return plat->TagCategory_Update(); };
  h.tag_category_relations = [plat] { return plat->TagCategory_GetItemRelations(); };

  // The caches live as long as this object, which outlives the thread.
  const TRunPara& p = FRunPara;
  workers::PlatFetches& f = h.fetch;
  f.meals_catalogue = [this, link, &p] { return FMeals->GetMealsFromHttpPost(*link, p); };
  f.dishes_catalogue = [this, link, &p] { return FWaress->GetFromHttpPost3(*link, p); };
  f.nutrition_catalogue = [this, link, &p] { return FNuDishs->GetFromHttpPost(*link, p); };
  f.arrange_catalogue = [this, link, &p] { return FArWaress->GetFromHttpPost(*link, p, *FMeals); };
  f.machines_prepose = [this, link, &p] { return Machines->GetFromHttpPrepose(*link, p); };
  f.meals_prepose = [this, link, &p] { return FMeals->GetFromHttpPrepose(*link, p); };
  f.dishes_prepose = [this, link, &p] { return FWaress->GetFromHttpPrepose(*link, p); };
  f.arrange_prepose = [this, link, &p](bool only_today) {
    return FArWaress->GetFromHttpPrepose(*link, p, *FWaress, only_today);
  };
  f.nutrition_plat = [this, link, &p] { return FNuDishs->GetFromHttpPlat(*link, p, *FWaress); };
  f.groups_alone = [this, link, &p] { return MachineGroups->GetFromHttpPreposeAloneSystem(*link, p); };
  f.machines_alone = [this, link, &p] {
    return Machines->GetFromHttpPreposeAloneSystem(*link, p, p.sEquipmentType, *MachineGroups);
  };
  f.arrange_alone = [this, link, &p](bool only_today) {
    return FArWaress->GetFromHttpAloneSystem(*link, p, *FWaress, only_today);
  };
  f.arrange_alone_single = [this, link, &p](bool only_today) {
    return FArWaress->GetFromHttpAloneSystemSingle(*link, p, *FWaress, only_today);
  };

  // A devices refresh goes through ReloadTerminals, which calls UpdateBaseInfo(utiDevices) itself;
  // every other kind maps directly onto UpdateBaseInfo.
  h.update_base_info = [this](PlatRefresh kind) {
    if (kind == PlatRefresh::kDevices) {
      // The refresh reloads the register; terminals that did not change keep
      // their token and connection across it.
      cache::ReloadTerminals(
          *Machines, *Flives, [this] { UpdateBaseInfo(utiDevices); }, /*carry_tokens=*/true);
      return;
    }
    UpdateBaseInfo(static_cast<TUpdateType>(kind));
  };
  return h;
}

bool TAppRunClass::ActiveCommService() {
  if (FCommService) FCommService->Start();
  return true;
}

bool TAppRunClass::UnActiveCommService() {
  if (FCommService) {
    FCommService->Stop();
    FCommService.reset();
  }
  return true;
}

// Only asks each existing worker to stop; it neither waits nor frees them, and missing workers are
// skipped.
void TAppRunClass::RequestWorkersStop() {
  for (workers::TBaseThread* t : std::initializer_list<workers::TBaseThread*>{
           GTransThread.get(), GPlatCommThread.get(), GDevicesThread.get(), GExamStocksThread.get()}) {
    if (t) t->RequestStop();
  }
}

// Asks the workers to stop and has ConnLink abort its transfers after kStopGrace, so a worker
// waiting on the network can reach its stop check before being joined.
void TAppRunClass::BeginStop() {
  RequestWorkersStop();
  if (ConnLink) ConnLink->AbortTransfersAfter(kStopGrace);
}

bool TAppRunClass::DestroyThread() {
  // Asked at once: a worker still running while another is joined would go
  // on starting upstream work.
  RequestWorkersStop();
  // Joined in the order transactions, platform, devices, stocks; each pointer is reset so
  // GetThreadsInfo reports it as not created and InitThread can start afresh.
  if (GTransThread) {
    GTransThread->StopAndJoin();
    GTransThread.reset();
  }
  if (GPlatCommThread) {
    GPlatCommThread->StopAndJoin();
    GPlatCommThread.reset();
  }
  if (GDevicesThread) {
    GDevicesThread->StopAndJoin();
    GDevicesThread.reset();
  }
  if (GExamStocksThread) {
    GExamStocksThread->StopAndJoin();
    GExamStocksThread.reset();
  }
  return true;
}

std::string TAppRunClass::GetThreadsInfo(const std::string& sSeparator) const {
  std::string out;
  // One entry per worker, each followed by the separator, including the last; the platform worker
  // is listed as GConnPlatThread.
  auto one = [&](const char* name, const workers::TBaseThread* t) {
    if (t == nullptr) {
      out += fmt::format("{} - 未创建", name);
    } else {
      out += fmt::format("{} - 状态 {} 循环 {} 次", name, TF(t->IsLive()), t->LoopCount());
    }
    out += sSeparator;
  };
  one("GDevicesThread", GDevicesThread.get());
  one("GExamStocksThread", GExamStocksThread.get());
  one("GTransThread", GTransThread.get());
  one("GConnPlatThread", GPlatCommThread.get());
  return out;
}

bool TAppRunClass::DeviceIsLine(const std::string& DeviceID) const {
  return DeviceIsLineAt(DeviceID, Clock().Now(), nullptr);
}

// Online only when the device has at least one terminal and every terminal reported within
// kOnLineWindowMs of `now`. `until` is the oldest report; with reports 5 s and 20 s ago it is the
// one 20 s ago, and *stays_until becomes that time plus the window.
bool TAppRunClass::DeviceIsLineAt(const std::string& DeviceID, DateTime now, DateTime* stays_until) const {
  std::vector<std::string> posids;
  if (!Machines->LocatePosidsBydeviceCode(DeviceID, &posids) || posids.empty()) return false;
  // Starting at the largest time minus the window keeps the later AddMs from overflowing.
  DateTime until = DateTime::FromMs(INT64_MAX - cache::kOnLineWindowMs);
  for (const auto& pos : posids) {
    const auto live = Flives->locateByPosid(pos);
    if (!live || now.MsSince(live->FlastLiveTime) > cache::kOnLineWindowMs) return false;
    until = std::min(until, live->FlastLiveTime);
  }
  // Written only on success; on false *stays_until is left as the caller had it.
  if (stays_until != nullptr) *stays_until = until.AddMs(cache::kOnLineWindowMs);
  return true;
}

std::optional<uint64_t> TAppRunClass::ListVersion() const {
  // Each part only grows, so the sum changes whenever one of them does.
  return Flives->Version() + FCurrDishs->Version() + FStocks->Version();
}

std::optional<cache::CurrentDishView> TAppRunClass::CurrentDish(const std::string& device_code) const {
  const auto cur = FCurrDishs->LocateByDeviceid(device_code);
  if (!cur) return std::nullopt;
  // Copies only id, name and price; nullopt when the device has no entry.
  return cache::CurrentDishView{cur->fDishID, cur->fDishName, cur->fDishPrice};
}

std::optional<cache::TStockItem> TAppRunClass::Stock(const std::string& dish_id, const std::string& device_code) const {
  return FStocks->loadByDishIdAndPosid(dish_id, device_code);
}

std::string TAppRunClass::LocateGroupCodeByDeviceCode(const std::string& code) {
  return Machines->LocateGroupCodeByDeviceCode(code);
}

void TAppRunClass::UpdateNotifyToDevice(const std::string& DeviceID) {
  // An empty code sends nothing; otherwise every terminal of the device gets a notice with index
  // 0.
  if (DeviceID.empty()) return;
  std::vector<std::string> posids;
  Machines->LocatePosidsBydeviceCode(DeviceID, &posids);
  for (const auto& pos : posids) link::GNotices().UpdateNotif(0, pos);
}

namespace {

// The link columns are DECIMAL(18,4) on every server: a value they cannot
// hold would fail the procedure call, and a failed call is retried forever.
constexpr long double kLinkValueLimit = 1e14L;

// Both limits are exclusive: exactly ±1e14 is rejected.
bool FitsLinkColumn(long double v) { return v > -kLinkValueLimit && v < kLinkValueLimit; }

// The device codes of the current-dish entries, in container order.
std::vector<std::string> DeviceCodes(const cache::TCurrDishs& dishes) {
  std::vector<std::string> codes;
  for (const auto& entry : dishes.Snapshot()) codes.push_back(entry.fdeviceCode);
  return codes;
}

}  // namespace

bool TAppRunClass::AddRFIDLinkWaitsForDisk() const {
  // True only when the journal exists and was opened with kPowerLoss.
  return Jobs != nullptr && Jobs->options().durability == workers::JournalDurability::kPowerLoss;
}

bool TAppRunClass::AddRFIDLink(const std::string& posid, const std::string& uid, const std::string& dishid,
                               Currency UnitPrice, Currency cCount) {
  // A negative unit price would book a credit onto the diner's tray.
  if (posid.empty() || uid.empty() || dishid.empty() || cCount <= Currency() || UnitPrice < Currency()) return false;
  // Products of two raw fixed-point values reach 2^126: only extended
  // precision keeps "not rounded" exact enough for 15 significant digits.
  const long double unit = static_cast<long double>(UnitPrice.raw()) / Currency::kScale;
  // The count carries thousandths of the unit: a price of 12.50 and a count of 250 give unit 12.5,
  // measure 250/1000 = 0.25 and total 250 × 12.5 / 1000 = 3.125.
  const long double measure = static_cast<long double>(cCount.raw()) / (Currency::kScale * 1000.0L);
  const long double total = static_cast<long double>(cCount.raw()) * static_cast<long double>(UnitPrice.raw()) /
                            (static_cast<long double>(Currency::kScale) * Currency::kScale * 1000.0L);
  // A unit, measure or total outside the column limits returns false before anything is queued.
  if (!FitsLinkColumn(unit) || !FitsLinkColumn(measure) || !FitsLinkColumn(total)) return false;
  boost::json::object record;
  record["POSID"] = posid;
  record["UID"] = uid;
  record["DishID"] = dishid;
  record["UnitPrice"] = static_cast<double>(unit);
  record["Measure"] = static_cast<double>(measure);
  record["TotalPrice"] = static_cast<double>(total);
  // False when there is no journal or posting fails; the weighing counter grows only for a queued
  // job, keyed by whole days since the clock's epoch.
  const bool queued = Jobs != nullptr && workers::PostTagWriteJob(*Jobs, WriteCompactJson(record));
  if (queued) metrics::Metrics().weighings_today.Inc(static_cast<int32_t>(Clock().Now().ms() / DateTime::kMsPerDay));
  return queued;
}

void TAppRunClass::UpdateBaseInfo(TUpdateType aType) {
  // Changed device codes are collected without duplicates in the order of their first change and
  // notified once each at the end; an exception is logged to the platform log and skips the
  // remaining steps, including the notices.
  std::vector<std::string> changed;
  std::set<std::string> seen;
  auto add = [&](const std::string& code) {
    if (seen.insert(code).second) changed.push_back(code);
  };
  LogFailure(GPlatLog(), llError, "UpdateBaseInfo Err - ", [&] {
    // A devices refresh reloads the register, removes the entries of devices no longer in it and
    // adds an empty entry for each new device; only entries actually deleted or inserted count as
    // changed.
    if (aType == utiDevices) {
      Machines->LoadFromDB();
      const auto entries = FCurrDishs->Snapshot();
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!Machines->LocateItemByDevicecode(it->fdeviceCode) && FCurrDishs->DeleteItem(it->fdeviceCode)) {
          add(it->fdeviceCode);
        }
      }
      for (const auto& m : Machines->Snapshot()) {
        if (!FCurrDishs->LocateByDeviceid(m.FdeviceCode) && FCurrDishs->InsertItem(m.FdeviceCode)) {
          add(m.FdeviceCode);
        }
      }
    }
    bool meal_changed = false;
    // The date is set on every meals refresh; the meal code and meal_changed change only when the
    // located code differs from the stored one.
    if (aType == utiMeals) {
      const DateTime now = Clock().Now();
      const std::string code = FMeals->LocateCurrenctCode(now, 1);
      GCurrDate().Set(now.Format("yyyy-mm-dd"));
      if (code != GCurrMealCode().Get()) {
        GCurrMealCode().Set(code);
        meal_changed = true;
      }
    }
    const std::string meal = GCurrMealCode().Get();
    // The dish pass runs for dish lists, dishes and devices, and for meals only when the meal code
    // changed; a dishes refresh rebuilds the dish classes first.
    if (aType == utiDishslists || aType == utiDishs || aType == utiDevices || (aType == utiMeals && meal_changed)) {
      if (aType == utiDishs) FDishClass->LoadFRomDishs(*FWaress);
      // Each entry changes in place under the cache's lock, and only in the
      // fields a pass owns: a dish set by setdevicedish between reading and
      // writing an entry is never written back over.
      for (const auto& device : DeviceCodes(*FCurrDishs)) {
        // Without an arrangement for this device and meal, or without the arranged dish, the entry
        // is cleared, unless it is already empty.
        const auto arrange = FArWaress->LocateByID(device, meal);
        const auto dish = arrange ? FWaress->LocateByID(arrange->fDishID) : std::nullopt;
        std::string old_id;
        const bool changed_dish = FCurrDishs->ModifyByDeviceid(device, [&](cache::TCurrDishItem& entry) {
          old_id = entry.fDishID;
          if (!dish) {
            if (entry.fDishID.empty()) return false;
            entry.Itemclear();
            return true;
          }
          // An entry equal in id, both names and price is left alone, so it is neither logged nor
          // notified.
          if (entry.fDishID == dish->fDishID && entry.fDishName == dish->fDishName &&
              entry.fDishName_E == dish->fSimpleCode && entry.fDishPrice == dish->fDishPrice) {
            return false;
          }
          entry.fDishID = dish->fDishID;
          entry.fDishName = dish->fDishName;
          entry.fDishName_E = dish->fSimpleCode;
          entry.fDishPrice = dish->fDishPrice;
          return true;
        });
        if (!changed_dish) continue;
        GSysLog().AddLog(llHint, fmt::format("餐段：{} 设备号：{} 菜品改变： ID: {} -> {}", meal, device, old_id,
                                             dish ? dish->fDishID : std::string("null")));
        add(device);
      }
    }
    // The nutrition pass covers every type from utiDishslists to utiDevices in the enum's order,
    // and meals only on a meal change; it runs after the dish pass so new dish ids are used.
    if ((aType >= utiDishslists && aType <= utiDevices) || (aType == utiMeals && meal_changed)) {
      for (const auto& device : DeviceCodes(*FCurrDishs)) {
        std::string dish_id;
        const bool changed_nu = FCurrDishs->ModifyByDeviceid(device, [&](cache::TCurrDishItem& entry) {
          dish_id = entry.fDishID;
          const auto nu = FNuDishs->LocateByID(entry.fDishID);
          // SetNutrition reports whether the entry changed; a dish without a nutrition record,
          // including a cleared entry, passes nullptr.
          return entry.SetNutrition(nu ? &*nu : nullptr);
        });
        if (!changed_nu) continue;
        GSysLog().AddLog(llHint, fmt::format("餐段：{} 设备号：{} 菜品营养改变： ID: {}", meal, device, dish_id));
        add(device);
      }
    }
    // A device changed by both passes is notified once, because `add` dropped the second code.
    for (const auto& code : changed) UpdateNotifyToDevice(code);
  });
}

}  // namespace brivel
