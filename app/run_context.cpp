#include "app/run_context.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <exception>
#include <set>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "cache/json_text.h"
#include "link/memory_rings.h"
#include "link/notice_list.h"
#include "workers/link_jobs.h"

namespace brivel {
namespace {

std::atomic<TAppRunClass*> g_run_context{nullptr};

std::mutex& HookMutex() {
  static std::mutex mu;
  return mu;
}
MethodRegistrar& Registrar() {
  static MethodRegistrar r;
  return r;
}
SocketHandlers& Sockets() {
  static SocketHandlers s;
  return s;
}

const char* TF(bool b) { return b ? "True" : "False"; }

// How long a terminal may stay silent and still count as on line.
constexpr int64_t kOnLineWindowMs = 20000;

}  // namespace

GuardedText& GCurrMealCode() {
  static GuardedText* t = new GuardedText();
  return *t;
}
GuardedText& GCurrDate() {
  static GuardedText* t = new GuardedText();
  return *t;
}

void SetMethodRegistrar(MethodRegistrar registrar) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Registrar() = std::move(registrar);
}

void SetSocketHandlers(SocketHandlers handlers) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Sockets() = std::move(handlers);
}

TAppRunClass* GAppRunClass() { return g_run_context.load(std::memory_order_acquire); }
void SetGAppRunClass(TAppRunClass* ctx) { g_run_context.store(ctx, std::memory_order_release); }

TAppRunClass::TAppRunClass(std::filesystem::path program_folder) : program_folder_(std::move(program_folder)) {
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
  BaseInfo = std::make_unique<cache::TDBBaseInfo>([this]() -> std::optional<std::string> {
    const auto meal = FMeals->LocateByTime(Clock().Now(), false);
    if (!meal) return std::nullopt;
    return meal->fCode;
  });
  MachineGroups = std::make_unique<cache::TGroups>();
  FCurrDishs = std::make_unique<cache::TCurrDishs>();
  FAuTh = std::make_unique<cache::TAuTh>();
  FStocks = std::make_unique<cache::TStocks>();
  FCOMPos = std::make_unique<TCOMPos>([](std::span<const uint8_t> bytes) {
    TOnRecvBuffer recv;
    {
      std::lock_guard<std::mutex> lock(HookMutex());
      recv = Sockets().recv;
    }
    if (recv) recv(kSerialLinkHandle, bytes.data(), bytes.size(), 0);
  });
  Flives = std::make_unique<cache::Tslives>();
  FUserBases = std::make_unique<cache::Tt_s_user_bases>();
  FUserActives = std::make_unique<cache::Tt_s_user_actives>();
  FOrderActives = std::make_unique<cache::Tt_s_order_actives>();
  FOrderDetails = std::make_unique<cache::Tt_s_order_details>();
  FOrderPays = std::make_unique<cache::Tt_s_order_pays>();
  FManagers = std::make_unique<cache::Tt_s_tag_managers>();
  FRecords = std::make_unique<cache::TRecords>();

  workers::JournalOptions journal;
  journal.durability =
      FRunPara.iJournalDurability == 1 ? workers::JournalDurability::kPowerLoss : workers::JournalDurability::kProcess;
  journal.sync_interval_ms =
      FRunPara.iJournalSyncInterval > 0 ? FRunPara.iJournalSyncInterval : workers::JournalOptions::kSyncIntervalMs;
  Jobs = workers::MakeLinkJournal(program_folder_, journal, *RFIDLinks);
  Jobs->Start();  // writes what the last run left in the journal
}

TAppRunClass::~TAppRunClass() {
  // Threads and endpoints are gone already (the factory stops them first);
  // stopping here too keeps a partial start-up safe to tear down.
  DestroyThread();
  UnActiveCommService();
  if (FCOMPos) FCOMPos->ClosePort();
  if (Jobs) Jobs->Stop();  // writes what it can; the rest stays in the journal
}

bool TAppRunClass::ReadPara() { return brivel::ReadPara(SystemIniPath(program_folder_), FRunPara); }

bool TAppRunClass::InitGlobalParam() {
  const bool read = ReadPara();
  FRunPara.iComport = 0;
  if (ConnLink && ConnLink->InitParam(FRunPara)) return true;
  return read;
}

bool TAppRunClass::InitDBOBJ() {
  bool all = true;
  try {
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
    UpdateBaseInfo(utiDevices);
    GSysLog().AddLog(llMessage, fmt::format("加载[终端缓存]-{}", TF(all)));
  } catch (const std::exception& e) {
    GSysLog().AddLog(llError, std::string("InitDBOBJ Err - ") + e.what());
    return false;
  }
  return all;
}

bool TAppRunClass::CreateCommService() {
  UnActiveCommService();  // a retried start-up builds the endpoints afresh
  CommServiceOptions options;
  FCommService = std::make_unique<TCommService>(static_cast<uint16_t>(FRunPara.iHttpPort),
                                                static_cast<uint16_t>(FRunPara.iSockPort), options);
  FCommService->SetRunContextCheck([] { return GAppRunClass() != nullptr; });
  MethodRegistrar registrar;
  SocketHandlers sockets;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    registrar = Registrar();
    sockets = Sockets();
  }
  if (registrar) registrar(*this, *FCommService);
  if (sockets.recv) {
    FCommService->RegSocketProc(sockets.recv, sockets.accept, sockets.disaccept);
  } else {
    // No terminal link yet: bytes wait in the link's receive buffer.
    FCommService->RegSocketProc(
        [](ConnectionHandle h, const uint8_t* buf, size_t len, int) {
          if (len > 0) GRBuf().WriteEx(h, std::span<const uint8_t>(buf, len));
        },
        [](ConnectionHandle h, const std::string&, uint16_t, bool&) { GRBuf().add(h); },
        [](ConnectionHandle h) { GRBuf().del(h); });
  }
  return true;
}

bool TAppRunClass::InitThread(bool ASub) {
  try {
    DestroyThread();
    workers::DeviceThreadHooks dh;
    dh.has_run_context = [] { return GAppRunClass() != nullptr; };
    dh.timeout_ms = [this] { return FRunPara.iTimeout; };
    dh.kick_out = [this](int32_t t) { Flives->KickOut(t, Machines.get()); };
    dh.update_meals = [this] { UpdateBaseInfo(utiMeals); };
    dh.meal_code_at = [this](DateTime at) { return FMeals->LocateCurrenctCode(at, 1); };
    dh.current_meal_code = [] { return GCurrMealCode().Get(); };
    {
      std::lock_guard<std::mutex> lock(HookMutex());
      dh.check_notif_list = Sockets().check_notif_list;
    }
    GDevicesThread = std::make_unique<workers::TDevicesThread>(ASub, std::move(dh));
    GDevicesThread->Start();

    workers::StockThreadHooks sh;
    sh.has_run_context = [] { return GAppRunClass() != nullptr; };
    sh.period_ms = [this] { return FRunPara.iStoken; };
    sh.reload = [this] { return FStocks->LoadFromDB(); };
    GExamStocksThread = std::make_unique<workers::TExamStocksThread>(ASub, std::move(sh));
    GExamStocksThread->Start();
  } catch (const std::exception& e) {
    GSysLog().AddLog(llMessage, std::string("InitThread Err - ") + e.what());
    return false;
  }
  return true;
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

bool TAppRunClass::DestroyThread() {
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
  one("GTransThread", nullptr);
  one("GConnPlatThread", nullptr);
  return out;
}

bool TAppRunClass::DeviceIsLine(const std::string& DeviceID) const {
  std::vector<std::string> posids;
  if (!Machines->LocatePosidsBydeviceCode(DeviceID, &posids) || posids.empty()) return false;
  const DateTime now = Clock().Now();
  for (const auto& pos : posids) {
    const auto live = Flives->locateByPosid(pos);
    if (!live || now.MsSince(live->FlastLiveTime) > kOnLineWindowMs) return false;
  }
  return true;
}

std::optional<cache::CurrentDishView> TAppRunClass::CurrentDish(const std::string& device_code) const {
  const auto cur = FCurrDishs->LocateByDeviceid(device_code);
  if (!cur) return std::nullopt;
  return cache::CurrentDishView{cur->fDishID, cur->fDishName, cur->fDishPrice};
}

std::optional<cache::TStockItem> TAppRunClass::Stock(const std::string& dish_id, const std::string& device_code) const {
  return FStocks->loadByDishIdAndPosid(dish_id, device_code);
}

std::string TAppRunClass::LocateGroupCodeByDeviceCode(const std::string& code) {
  return Machines->LocateGroupCodeByDeviceCode(code);
}

void TAppRunClass::UpdateNotifyToDevice(const std::string& DeviceID) {
  if (DeviceID.empty()) return;
  std::vector<std::string> posids;
  Machines->LocatePosidsBydeviceCode(DeviceID, &posids);
  for (const auto& pos : posids) link::GNotices().UpdateNotif(0, pos);
}

namespace {

// The link columns are DECIMAL(18,4) on every server: a value they cannot
// hold would fail the procedure call, and a failed call is retried forever.
constexpr long double kLinkValueLimit = 1e14L;

bool FitsLinkColumn(long double v) { return v > -kLinkValueLimit && v < kLinkValueLimit; }

}  // namespace

bool TAppRunClass::AddRFIDLink(const std::string& posid, const std::string& uid, const std::string& dishid,
                               Currency UnitPrice, Currency cCount) {
  if (posid.empty() || uid.empty() || dishid.empty() || cCount <= Currency()) return false;
  // Products of two raw fixed-point values reach 2^126: only extended
  // precision keeps "not rounded" exact enough for 15 significant digits.
  const long double unit = static_cast<long double>(UnitPrice.raw()) / Currency::kScale;
  const long double measure = static_cast<long double>(cCount.raw()) / (Currency::kScale * 1000.0L);
  const long double total = static_cast<long double>(cCount.raw()) * static_cast<long double>(UnitPrice.raw()) /
                            (static_cast<long double>(Currency::kScale) * Currency::kScale * 1000.0L);
  if (!FitsLinkColumn(unit) || !FitsLinkColumn(measure) || !FitsLinkColumn(total)) return false;
  boost::json::object record;
  record["POSID"] = posid;
  record["UID"] = uid;
  record["DishID"] = dishid;
  record["UnitPrice"] = static_cast<double>(unit);
  record["Measure"] = static_cast<double>(measure);
  record["TotalPrice"] = static_cast<double>(total);
  return Jobs != nullptr && workers::PostLinkJob(*Jobs, cache::WriteCompactJson(record));
}

void TAppRunClass::UpdateBaseInfo(TUpdateType aType) {
  std::vector<std::string> changed;
  std::set<std::string> seen;
  auto add = [&](const std::string& code) {
    if (seen.insert(code).second) changed.push_back(code);
  };
  try {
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
    if (aType == utiDishslists || aType == utiDishs || aType == utiDevices || (aType == utiMeals && meal_changed)) {
      if (aType == utiDishs) FDishClass->LoadFRomDishs(*FWaress);
      for (auto entry : FCurrDishs->Snapshot()) {
        const auto arrange = FArWaress->LocateByID(entry.fdeviceCode, meal);
        const auto dish = arrange ? FWaress->LocateByID(arrange->fDishID) : std::nullopt;
        if (dish) {
          if (entry.fDishID == dish->fDishID && entry.fDishName == dish->fDishName &&
              entry.fDishName_E == dish->fSimpleCode && entry.fDishPrice == dish->fDishPrice) {
            continue;
          }
          GSysLog().AddLog(llHint, fmt::format("餐段：{} 设备号：{} 菜品改变： ID: {} -> {}", meal, entry.fdeviceCode,
                                               entry.fDishID, dish->fDishID));
          entry.fDishID = dish->fDishID;
          entry.fDishName = dish->fDishName;
          entry.fDishName_E = dish->fSimpleCode;
          entry.fDishPrice = dish->fDishPrice;
          FCurrDishs->UpdateItem(entry);
          add(entry.fdeviceCode);
        } else if (!entry.fDishID.empty()) {
          GSysLog().AddLog(llHint, fmt::format("餐段：{} 设备号：{} 菜品改变： ID: {} -> null", meal, entry.fdeviceCode,
                                               entry.fDishID));
          entry.Itemclear();
          FCurrDishs->UpdateItem(entry);
          add(entry.fdeviceCode);
        }
      }
    }
    if ((aType >= utiDishslists && aType <= utiDevices) || (aType == utiMeals && meal_changed)) {
      for (auto entry : FCurrDishs->Snapshot()) {
        const auto nu = FNuDishs->LocateByID(entry.fDishID);
        if (nu) {
          if (entry.fClairol == nu->fClairol && entry.fProtein == nu->fProtein &&
              entry.fCarbohydrate == nu->fCarbohydrate && entry.fFat == nu->fFat && entry.fNa == nu->fna &&
              entry.fDf == nu->fdf) {
            continue;
          }
          entry.fClairol = nu->fClairol;
          entry.fProtein = nu->fProtein;
          entry.fCarbohydrate = nu->fCarbohydrate;
          entry.fFat = nu->fFat;
          entry.fNa = nu->fna;
          entry.fDf = nu->fdf;
        } else {
          const Currency zero;
          if (entry.fClairol == zero && entry.fProtein == zero && entry.fCarbohydrate == zero && entry.fFat == zero &&
              entry.fNa == zero && entry.fDf == zero) {
            continue;
          }
          entry.fClairol = entry.fProtein = entry.fCarbohydrate = entry.fFat = entry.fNa = entry.fDf = zero;
        }
        GSysLog().AddLog(
            llHint, fmt::format("餐段：{} 设备号：{} 菜品营养改变： ID: {}", meal, entry.fdeviceCode, entry.fDishID));
        FCurrDishs->UpdateItem(entry);
        add(entry.fdeviceCode);
      }
    }
    for (const auto& code : changed) UpdateNotifyToDevice(code);
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("UpdateBaseInfo Err - ") + e.what());
  }
}

}  // namespace brivel
