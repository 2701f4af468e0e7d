/*
 * Keeps the terminal register TMachines: items read from the V_B_PosBinds view, looked up by
 * device code, terminal number and serial, and written to the registration, match and parameter
 * tables. Inserts and updates change the in-memory items under the lock and then run their
 * statements without it, while type-wide deletions and upstream replacements run as one
 * transaction. Upstream answers from the prepose service become items that are numbered so known
 * serials keep their terminal numbers; they are written and then swapped in for the items of their
 * scope. The device list JSON is built from a snapshot and kept per source and group list. A kept
 * list is reused while both versions match and the clock is inside its validity window.
 */
#include "cache/machines.h"

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/json_text.h"
#include "base/run_para.h"
#include "base/text.h"
#include "cache/groups.h"
#include "cache/sql_values.h"
#include "cache/upstream_fetch.h"
#include "cache/upstream_helpers.h"
#include "platform/conn_link.h"

namespace brivel::cache {
namespace {

// Four parameters in this order: serial, type, terminal number and match id (the device code as a
// number).
constexpr const char* kInsertRegistration =
    " INSERT INTO [T_B_DeviceDentified]([fSnNum],[FType],[FPosid], [FMatchId]) values(?,?,?,?) ";
constexpr const char* kInsertMatch = " INSERT INTO T_B_Match ([FMatchID],[FGroupID],[FMatchName]) VALUES  (?, ?, ?) ";
constexpr const char* kInsertParameter =
    " insert into T_B_DeviceParameter (FId ,minLoad ,maxLoad ,earlyLoad) values (?, ?, ?, ?) ";

// The statements that empty the terminal tables for `type` (99: all types).
// A type's device entries and parameters are found through its registrations,
// so they go before the registrations do.
std::vector<db::BatchStatement> ClearStatements(int type) {
  // Type 99 empties all three tables with no condition.
  if (type == 99) {
    return {{"DELETE FROM T_B_DeviceDentified", {}},
            {"DELETE FROM T_B_Match", {}},
            {"DELETE FROM T_B_DeviceParameter", {}}};
  }
  // The subqueries read the registrations. If those were deleted first, the subqueries would
  // select nothing and the match and parameter rows of the type would stay.
  return {
      {"DELETE FROM T_B_Match WHERE FMatchID IN (SELECT FMatchId FROM T_B_DeviceDentified WHERE FType = ?)", {type}},
      {"DELETE FROM T_B_DeviceParameter WHERE FId IN (SELECT FPosid FROM T_B_DeviceDentified WHERE FType = ?)", {type}},
      {"DELETE FROM T_B_DeviceDentified WHERE FType = ?", {type}},
  };
}

// The first free terminal number for `type` (0 from 10001, 1 from 1), or "".
std::string FirstFreeNumber(int type, const std::function<bool(const std::string&)>& taken) {
  // Example: type 0 with 10001 and 10002 taken answers "10003". Type 1 scans from 1, any other
  // type answers "" at once, and "" also comes back when every number up to 65535 is taken.
  int first = 0;
  if (type == 0) {
    first = 10001;
  } else if (type == 1) {
    first = 1;
  } else {
    return {};
  }
  for (int n = first; n <= 65535; ++n) {
    std::string text = std::to_string(n);
    if (!taken(text)) return text;
  }
  return {};
}

// A missing member, a member that is not a number, NaN or infinity all give a limit of 0.
float LoadLimit(const boost::json::value& e, std::string_view key) {
  const auto* m = JsonMember(e, key);
  const auto d = m == nullptr ? std::nullopt : JsonNumber(*m);
  return d && std::isfinite(*d) ? static_cast<float>(*d) : 0.0f;
}

// A terminal of an upstream answer; nullopt when it lacks a device code, a
// serial or a name, or when the device code is not a number (logged).
std::optional<TMachineItem> UpstreamTerminal(const boost::json::value& e, uint8_t type, std::string group_code,
                                             std::string_view what) {
  TMachineItem m;
  m.Fkey = -1;
  m.FdeviceCode = MemberCut(e, "id", 20);
  m.FSnNum = MemberCut(e, "sn", 50);
  m.FdeviceName = MemberCut(e, "name", 50);
  m.FMType = type;
  m.FGroupCode = std::move(group_code);
  m.FGroupName = "称重";
  m.FminLoad = LoadLimit(e, "minLoad");
  m.FmaxLoad = LoadLimit(e, "maxLoad");
  m.FearlyLoad = LoadLimit(e, "earlyLoad");
  // Items lacking one of the three texts are dropped without a log line; only a non-numeric device
  // code is logged.
  if (m.FdeviceCode.empty() || m.FSnNum.empty() || m.FdeviceName.empty()) return std::nullopt;
  if (!IsIntegerText(m.FdeviceCode)) {
    GPlatLog().AddLog(llWarning, std::string(what) + " - 设备编号不是数字，未同步: " + JsonValueText(e));
    return std::nullopt;
  }
  return m;
}

constexpr std::string_view kSelect = " select * from [V_B_PosBinds] order by FGroupCode,FdeviceCode ";

TMachineItem ReadMachine(const db::DataSet& ds, size_t r) {
  TMachineItem m;
  m.FSnNum = ds.AsString(r, "fsnNum");
  m.FPosId = ds.AsString(r, "fposid");
  m.FdeviceCode = ds.AsString(r, "fdeviceCode");
  m.FdeviceName = ds.AsString(r, "fdeviceName");
  m.FGroupCode = ds.AsString(r, "fGroupCode");
  m.FGroupName = ds.AsString(r, "fGroupName");
  // Without an FType column, every item gets type 99.
  m.FMType = ds.HasField("FType") ? static_cast<uint8_t>(ds.AsInteger(r, "FType")) : 99;
  // An older view without the scale settings: every terminal gets the limits
  // a scale uses without settings.
  if (ds.HasField("minLoad") && ds.HasField("maxLoad") && ds.HasField("earlyLoad")) {
    m.FminLoad = static_cast<float>(ds.AsFloat(r, "minLoad"));
    m.FmaxLoad = static_cast<float>(ds.AsFloat(r, "maxLoad"));
    m.FearlyLoad = static_cast<float>(ds.AsFloat(r, "earlyLoad"));
  }
  return m;
}

// The registration row names the device code as a number; an unpaired
// terminal without one is stored as 0.
db::Value MatchId(const std::string& device_code) { return NumberText(device_code.empty() ? "0" : device_code); }

}  // namespace

TMachines::TMachines() : by_device_code_([](const TMachineItem& m) { return m.FdeviceCode; }) {
  // Attaching the index lets items_ keep it current on Append, Replace and RemoveIf, so no caller
  // rebuilds it by hand.
  items_.Attach(&by_device_code_);
}

bool TMachines::LoadFromDB() {
  // The same query text also serves as the start of the failure message.
  return LoadRegister(kSelect, std::string(kSelect) + " 查询失败", "TMachines.LoadFromDB", ReadMachine);
}

std::optional<TMachineItem> TMachines::LocateItemByDevicecode(const std::string& Devicecode) const {
  Guard g = Lock();
  // The first item in container order with this device code.
  return items_.CopyAt(by_device_code_.FindFirst(Devicecode));
}

std::string TMachines::LocateDevicecode(const std::string& posid) const {
  Guard g = Lock();
  const auto pos = by_posid_.FindFirst(posid);
  return pos ? items_[*pos].FdeviceCode : std::string();
}

std::string TMachines::LocateGroupCodeByDeviceCode(const std::string& code) const {
  Guard g = Lock();
  const auto pos = by_device_code_.FindFirst(code);
  return pos ? items_[*pos].FGroupCode : std::string();
}

// Returns false without touching the list when the code is empty or the list is null. Otherwise it
// fills the list with the terminal number of every item carrying the code, in container order, and
// returns true even when there is none.
bool TMachines::LocatePosidsBydeviceCode(const std::string& deviceCode, std::vector<std::string>* sList) const {
  if (deviceCode.empty() || sList == nullptr) return false;
  sList->clear();
  Guard g = Lock();
  for (const size_t pos : by_device_code_.FindAll(deviceCode)) sList->push_back(items_[pos].FPosId);
  return true;
}

std::string TMachines::GetNewID(int type) const {
  Guard g = Lock();
  // A number counts as taken when any item already has it as its terminal number; the whole scan
  // runs under the lock.
  return FirstFreeNumber(type, [this](const std::string& n) { return by_posid_.FindFirst(n).has_value(); });
}

// The statements run after the register's lock is released: lookups (the
// terminal link and the device API answer from them on the I/O threads) never
// wait for the database.
bool TMachines::InsertItemToDB(const TMachineItem& Aitem, int _iPlat) {
  {
    Guard g = Lock();
    // The item is appended to memory before any statement runs, and it stays there even when the
    // statements fail.
    items_.Append(Aitem);
  }
  const bool registered = Exec(
      kInsertRegistration, {Aitem.FSnNum, static_cast<int>(Aitem.FMType), Aitem.FPosId, MatchId(Aitem.FdeviceCode)});
  // Only platform 1 also writes the match and parameter rows; a failed registration stops before
  // them.
  if (_iPlat != 1 || !registered) return registered;
  if (!Exec(kInsertMatch, {NumberText(Aitem.FdeviceCode), NumberText(Aitem.FGroupCode), Aitem.FdeviceName})) {
    return false;
  }
  return Exec(kInsertParameter,
              {NumberText(Aitem.FPosId), Real3(Aitem.FminLoad), Real3(Aitem.FmaxLoad), Real3(Aitem.FearlyLoad)});
}

// The registration table holds only serial, type, terminal number and device
// code (the name and group belong to T_B_Match), so a re-registration writes
// exactly those; naming other columns would fail the statement and the
// terminal would never be stored.
size_t TMachines::CountUnpaired() const {
  // An item counts as unpaired unless its trimmed device code is a whole integer of at least 1.
  // "", "-1", "0" and "12a" count; "7" does not.
  Guard g = Lock();
  size_t n = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string_view code = TrimView(items_[i].FdeviceCode);
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), number);
    if (ec != std::errc() || end != code.data() + code.size() || number < 1) ++n;
  }
  return n;
}

bool TMachines::UpdateItemToDB(const TMachineItem& AItem) {
  {
    Guard g = Lock();
    // The first item with the serial is replaced. An unknown serial leaves memory unchanged, but
    // the UPDATE below still runs.
    if (const auto pos = by_sn_.FindFirst(AItem.FSnNum)) items_.Replace(*pos, AItem);
  }
  return Exec(" UPDATE [T_B_DeviceDentified] SET [FPosid] = ?,[FType] = ? ,[FMatchId] = ?  WHERE fSnNum = ?",
              {AItem.FPosId, static_cast<int>(AItem.FMType), MatchId(AItem.FdeviceCode), AItem.FSnNum});
}

// Emptying T_B_Match and T_B_DeviceParameter for one type would take the
// names, groups and load limits of every other type's terminals with them.
bool TMachines::DeleteALL(int type) {
  // Unlike insert and update, this holds the register's lock for the whole transaction. It leaves
  // the in-memory items as they are; RemoveByType removes them separately.
  Guard g = Lock();
  return ReplaceInTransaction(ClearStatements(type));
}

void TMachines::RemoveByType(uint8_t type) {
  Guard g = Lock();
  items_.RemoveIf([type](const TMachineItem& m) { return m.FMType == type; });
}

namespace {

// The list of the groups in `AList` from `machines` at `now`, as JSON text
// before compacting; `valid_until` is lowered to the moment the first device
// shown on line leaves the window. Written directly, member by member: the
// order the list has always had is also its canonical order (at the top
// level "group_list" sorts before "groupcount"; objects inside arrays keep
// theirs), so the one text serves the JSON and the canonical form.
std::string WriteDevicesList(const std::vector<TMachineItem>& machines, const std::vector<std::string>& AList,
                             const DeviceListSource& source, DateTime now, DateTime& valid_until) {
  // Group codes that may appear in the list; items of other groups are skipped.
  const std::unordered_set<std::string> visible(AList.begin(), AList.end());

  // Groups in order of their first terminal; devices of a group in order of
  // their first terminal, each device code once.
  struct Group {
    const TMachineItem* first;
    std::vector<const TMachineItem*> devices;
    std::unordered_set<std::string> codes;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> group_pos;
  size_t shown = 0;
  for (const auto& m : machines) {
    if (!visible.contains(m.FGroupCode)) continue;
    auto [it, added] = group_pos.try_emplace(m.FGroupCode, groups.size());
    if (added) groups.push_back(Group{&m, {}, {}});
    Group& group = groups[it->second];
    // A device code already shown in this group is skipped. The same code in another group still
    // appears there.
    if (group.codes.insert(m.FdeviceCode).second) {
      group.devices.push_back(&m);
      ++shown;
    }
  }

  std::string out;
  // A size estimate so that appending rarely reallocates.
  out.reserve(64 + 96 * groups.size() + 192 * shown);
  // The lambda writes a leading comma, so it serves only for members after an object's first one.
  const auto member = [&out](std::string_view name, std::string_view value) {
    out += ",\"";
    out += name;
    out += "\":";
    AppendJsonString(out, value);
  };
  out += R"({"group_list":[)";
  for (size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    if (g > 0) out.push_back(',');
    out += R"({"groupcode":)";
    AppendJsonString(out, group.first->FGroupCode);
    member("groupname", group.first->FGroupName);
    out += R"(,"devices_list":[)";
    for (size_t d = 0; d < group.devices.size(); ++d) {
      const TMachineItem* m = group.devices[d];
      if (d > 0) out.push_back(',');
      out += R"({"devicecode":)";
      AppendJsonString(out, m->FdeviceCode);
      member("devicename", m->FdeviceName);
      // The source may lower stays_until to when this device drops off line. Only on-line devices
      // narrow valid_until, so it ends as the earliest such moment. Example: devices on line until
      // 10:00:20 and 10:00:05 leave it at 10:00:05.
      DateTime stays_until = valid_until;
      const bool on_line = source.DeviceIsLineAt(m->FdeviceCode, now, &stays_until);
      if (on_line) valid_until = std::min(valid_until, stays_until);
      member("devicestate", on_line ? "1" : "0");
      if (const auto dish = source.CurrentDish(m->FdeviceCode)) {
        member("dishcode", dish->fDishID);
        member("dishname", dish->fDishName);
        member("dishprice", dish->fDishPrice.Format2());
        const auto stock = source.Stock(dish->fDishID, m->FdeviceCode);
        // makecount is total minus reset and inventorycount is surplus plus old surplus; both are
        // "0" without a stock record.
        member("makecount", stock ? std::to_string(stock->fCount_Total - stock->fCount_Reset) : "0");
        member("inventorycount", stock ? std::to_string(stock->fCount_Surplus + stock->fCount_Surplus_Old) : "0");
      } else {
        // Without a current dish, every device object still carries the same members, as empty
        // strings.
        for (const char* key : {"dishcode", "dishname", "dishprice", "makecount", "inventorycount"}) member(key, "");
      }
      out.push_back('}');
    }
    out.push_back(']');
    // The count comes after the group's device array, then the group object is closed.
    member("devicescount", std::to_string(group.devices.size()));
    out.push_back('}');
  }
  out.push_back(']');
  member("groupcount", std::to_string(groups.size()));
  out.push_back('}');
  return out;
}

}  // namespace

bool TMachines::GetDevicesList(std::string& sOut, const std::vector<std::string>& AList,
                               const DeviceListSource& source) const {
  const auto list = DevicesList(AList, source);
  if (!list) return false;
  // sOut is left untouched when the list cannot be built.
  sOut = list->json;
  return true;
}

std::shared_ptr<const DevicesListText> TMachines::DevicesList(const std::vector<std::string>& AList,
                                                              const DeviceListSource& source) const {
  // Versions before the copy of the register (item_list.h), the clock once.
  const uint64_t register_version = Version();
  // If the register changes between this read and the snapshot taken later, the kept list carries
  // the older version, so the next call rebuilds it instead of reusing it.
  const std::optional<uint64_t> source_version = source.ListVersion();
  const DateTime now = Clock().Now();
  std::lock_guard lock(lists_mu_);
  // A source without a version gets no kept lists: every call builds afresh.
  if (source_version) {
    for (KeptList& kept : kept_lists_) {
      if (kept.source == &source && kept.groups == AList && kept.register_version == register_version &&
          kept.source_version == *source_version && now >= kept.built_at && now <= kept.valid_until) {
        // The shared counter orders uses for the least-recently-used eviction below.
        kept.last_use = ++list_uses_;
        return kept.text;
      }
    }
  }
  // GetDevicesList treats an empty pointer from this call as failure.
  return LogFailure(GPlatLog(), llDebug, "TMachines.GetDevicesList Err - ", [&] {
    // Starts at the latest moment: with no device on line, only a version change ends the kept
    // list's validity.
    DateTime valid_until = DateTime::FromMs(INT64_MAX);
    const std::string written = WriteDevicesList(Snapshot(), AList, source, now, valid_until);
    auto text = std::make_shared<DevicesListText>();
    text->json = CompactText(written);
    // What the answer would read back from the JSON: a text with invalid
    // UTF-8 is no JSON to a reader, so it has no canonical form.
    if (IsValidUtf8(text->json)) text->canonical = CanonicalPieceOfAnsi(CompactText(Utf8ToAnsi(written)));
    std::shared_ptr<const DevicesListText> result = std::move(text);
    if (!source_version) return result;
    KeptList* slot = nullptr;
    for (KeptList& kept : kept_lists_) {
      if (kept.source == &source && kept.groups == AList) slot = &kept;
    }
    // The same source and group list overwrite their own slot; otherwise a new slot is added while
    // fewer than kKeptDeviceLists exist.
    if (slot == nullptr && kept_lists_.size() < kKeptDeviceLists) slot = &kept_lists_.emplace_back();
    if (slot == nullptr) {
      // When all slots are full, the least recently used one is overwritten.
      slot = &*std::min_element(kept_lists_.begin(), kept_lists_.end(),
                                [](const KeptList& a, const KeptList& b) { return a.last_use < b.last_use; });
    }
    *slot = KeptList{&source, AList, register_version, *source_version, now, valid_until, ++list_uses_, result};
    return result;
  });
}

TMachines::Pairing TMachines::PairUnknownTable(int iPlat, int platform_equipment_type,
                                               const std::optional<TMachineItem>& known, const std::string& sn,
                                               uint8_t equipment_type, size_t max_unpaired) {
  // A terminal is bound on the platform for iPlat 1, or for iPlat 3 when its equipment type is the
  // platform's.
  const bool on_platform = iPlat == 1 || (iPlat == 3 && equipment_type == platform_equipment_type);
  if (on_platform) return Pairing::kBindOnPlatform;
  // Only iPlat 0 and 3 register terminals for pairing; every other mode ignores them.
  if (iPlat != 0 && iPlat != 3) return Pairing::kIgnored;
  return RegisterForPairing(known, sn, equipment_type, max_unpaired) ? Pairing::kEntered : Pairing::kRefused;
}

bool TMachines::RegisterForPairing(const std::optional<TMachineItem>& known, const std::string& sn,
                                   uint8_t equipment_type, size_t max_unpaired) {
  // An empty serial is accepted without being registered.
  if (sn.empty()) return true;
  // The limit applies only to serials not yet known; a known serial re-registers even when the
  // limit is reached.
  if (!known && CountUnpaired() >= max_unpaired) {
    static std::atomic<int64_t> last_line_ms{INT64_MIN / 2};
    const int64_t now = Clock().MonotonicMs();
    int64_t last = last_line_ms.load();
    // The line is written at most once per 60000 ms across threads. Starting at INT64_MIN / 2 lets
    // the first subtraction stay in range and always pass. compare_exchange lets only one of
    // several racing threads write the line.
    if (now - last >= 60000 && last_line_ms.compare_exchange_strong(last, now)) {
      GDeviceLog().AddLog(
          llWarning, "握手 失败，未配对设备已达上限[" + std::to_string(max_unpaired) + "]，设备[SN:" + sn + "]未登记");
    }
    return false;
  }
  if (known) {
    TMachineItem item = *known;
    item.FMType = equipment_type;
    item.FPosId = GetNewID(equipment_type);
    // "-1" makes CountUnpaired count the terminal as unpaired. The update's result is not checked,
    // so this path returns true.
    item.FdeviceCode = "-1";
    UpdateItemToDB(item);
    return true;
  }
  TMachineItem item;
  item.FSnNum = sn;
  item.FMType = equipment_type;
  item.FPosId = GetNewID(equipment_type);
  // Platform 0 writes only the registration row.
  InsertItemToDB(item, 0);
  return true;
}

bool TMachines::ReplaceFromUpstream(std::vector<TMachineItem> fresh, int scope, int id_type, std::string_view what) {
  const auto in_scope = [scope](const TMachineItem& m) { return scope == 99 || m.FMType == scope; };
  const std::vector<TMachineItem> before = Snapshot();
  const size_t held = std::count_if(before.begin(), before.end(), in_scope);
  // An empty answer is refused while the scope holds terminals. With none held, it proceeds and
  // only the clear statements run.
  if (fresh.empty() && held > 0) {
    LogEmptyAnswerKept(what, held);
    return false;
  }
  // Numbers from the register as it was: a known serial keeps its own, and
  // terminals that stay keep theirs out of reach of new serials.
  std::unordered_map<std::string, std::string> known_number;
  std::unordered_set<std::string> taken;
  for (const auto& m : before) {
    if (in_scope(m)) {
      // When a serial appears twice, its first item's number wins.
      known_number.try_emplace(m.FSnNum, m.FPosId);
    } else {
      // Numbers of terminals outside the scope stay reserved, so no fresh terminal can take them.
      taken.insert(m.FPosId);
    }
  }
  std::vector<bool> numbered(fresh.size(), false);
  for (size_t i = 0; i < fresh.size(); ++i) {
    const auto it = known_number.find(fresh[i].FSnNum);
    // A known number is reused only if it is non-empty and not yet claimed. Example: two fresh
    // items with serial S known as "5" give the first "5" and send the second to the free-number
    // pass.
    if (it == known_number.end() || it->second.empty() || !taken.insert(it->second).second) continue;
    fresh[i].FPosId = it->second;
    numbered[i] = true;
  }
  std::vector<TMachineItem> registered;
  registered.reserve(fresh.size());
  // Runs after every known number is claimed, so a new serial cannot take a number a later known
  // serial owns.
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (!numbered[i]) {
      fresh[i].FPosId = FirstFreeNumber(id_type, [&taken](const std::string& n) { return taken.contains(n); });
      if (fresh[i].FPosId.empty()) {
        GPlatLog().AddLog(llWarning, std::string(what) + " - 无可用终端号，未同步: " + fresh[i].FSnNum);
        // A terminal left without a number is not written and not kept.
        continue;
      }
      taken.insert(fresh[i].FPosId);
    }
    registered.push_back(std::move(fresh[i]));
  }

  // Clearing and inserting share one transaction; when it fails, memory is left as it was.
  std::vector<db::BatchStatement> batch = ClearStatements(scope);
  batch.reserve(batch.size() + 3 * registered.size());
  for (const auto& m : registered) {
    batch.push_back({kInsertRegistration, {m.FSnNum, static_cast<int>(m.FMType), m.FPosId, MatchId(m.FdeviceCode)}});
    batch.push_back({kInsertMatch, {NumberText(m.FdeviceCode), NumberText(m.FGroupCode), m.FdeviceName}});
    batch.push_back(
        {kInsertParameter, {NumberText(m.FPosId), Real3(m.FminLoad), Real3(m.FmaxLoad), Real3(m.FearlyLoad)}});
  }
  if (!ReplaceInTransaction(batch)) return false;

  // The lock is taken only after the database work, so lookups never wait for it.
  Guard g = Lock();
  // Tokens and connections as they are now: a terminal may have shaken hands
  // while the tables were written.
  std::unordered_map<std::string, size_t> current;
  for (size_t pos = 0; pos < items_.size(); ++pos) {
    if (in_scope(items_[pos])) current.try_emplace(items_[pos].FSnNum, pos);
  }
  for (auto& m : registered) {
    const auto it = current.find(m.FSnNum);
    if (it == current.end()) continue;
    const TMachineItem& old = items_[it->second];
    // Token and connection carry over only when the terminal number and device code stay the same;
    // otherwise the new item starts without them.
    if (old.FPosId != m.FPosId || old.FdeviceCode != m.FdeviceCode) continue;
    m.FHttpToken = old.FHttpToken;
    m.FIocpContext = old.FIocpContext;
  }
  // Out-of-scope items keep their places and the replaced ones are appended at the end.
  items_.RemoveIf(in_scope);
  for (auto& m : registered) items_.Append(std::move(m));
  return true;
}

bool TMachines::GetFromHttpPrepose(TConnLink& link, const TRunPara& para) {
  try {
    GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPrepose Send - getBuffets");
    std::string reply, err, data;
    if (!link.SendInfo_Get(para.Url_Prepose + "/prepose/api/getBuffets", reply, err)) {
      GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPrepose Http_GET Err - " + err);
      return false;
    }
    GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPrepose Receive - " + reply);
    // A reply that unwraps to no data is logged as a decoding failure.
    if (!UnwrapPreposeReply(reply, data)) return false;
    if (data.empty()) {
      GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPrepose 解码失败");
      return false;
    }
    const auto elements = ParseJson(data);
    if (!elements || !elements->is_array()) return false;
    std::vector<TMachineItem> fresh;
    for (const auto& e : elements->get_array()) {
      // Every terminal of this answer gets type 1 and group code "1".
      if (auto m = UpstreamTerminal(e, 1, "1", "TMachines.GetFromHttpPrepose")) fresh.push_back(std::move(*m));
    }
    // Scope 99 replaces terminals of every type, numbered from the type 1 range starting at 1.
    if (!ReplaceFromUpstream(std::move(fresh), 99, 1, "TMachines.GetFromHttpPrepose")) return false;
    GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPrepose 同步终端设备信息 Succ");
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("TMachines.GetFromHttpPrepose Err - ") + e.what());
    return false;
  }
}

bool TMachines::GetFromHttpPreposeAloneSystem(TConnLink& link, const TRunPara& para, int type, const TGroups& groups) {
  try {
    const std::string url = PreposeStyleUrl(para, "getBuffets");
    GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPreposeAloneSystem Send - getBuffets " + url);
    std::string reply, err, data;
    if (!link.SendInfo_Get(url, reply, err)) {
      GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPreposeAloneSystem Http_GET Err - " + err);
      return false;
    }
    GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPreposeAloneSystem Receive - " + reply);
    if (!UnwrapPreposeReply(reply, data)) return false;
    if (data.empty()) {
      GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPreposeAloneSystem 解码失败");
      return false;
    }
    const auto elements = ParseJson(data);
    if (!elements || !elements->is_array()) return false;
    std::vector<TMachineItem> fresh;
    for (const auto& e : elements->get_array()) {
      // Only entries whose delFlag text is "0" are taken.
      if (JsonMemberText(e, "delFlag") != "0") continue;
      const auto group = groups.LocateByPlatUUID(JsonMemberText(e, "bufferTypeId", "1"));
      // An unknown bufferTypeId, or a missing one (read as "1"), falls back to group code "1".
      std::string group_code = group ? std::to_string(group->fGroupID) : "1";
      if (auto m = UpstreamTerminal(e, static_cast<uint8_t>(type), std::move(group_code),
                                    "TMachines.GetFromHttpPreposeAloneSystem")) {
        fresh.push_back(std::move(*m));
      }
    }
    // Scope and numbering type are both `type`, so only this type's terminals are replaced.
    if (!ReplaceFromUpstream(std::move(fresh), type, type, "TMachines.GetFromHttpPreposeAloneSystem")) return false;
    GPlatLog().AddLog(llDebug, "TMachines.GetFromHttpPreposeAloneSystem 同步终端设备信息 Succ");
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("TMachines.GetFromHttpPreposeAloneSystem Err - ") + e.what());
    return false;
  }
}

}  // namespace brivel::cache
