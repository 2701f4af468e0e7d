#include "cache/machines.h"

#include <boost/json.hpp>
#include <charconv>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "cache/json_text.h"
#include "cache/sql_values.h"

namespace brivel::cache {
namespace {

constexpr std::string_view kSelect = " select * from [V_B_PosBinds] order by FGroupCode,FdeviceCode ";

TMachineItem ReadMachine(const db::DataSet& ds, size_t r) {
  TMachineItem m;
  m.FSnNum = ds.AsString(r, "fsnNum");
  m.FPosId = ds.AsString(r, "fposid");
  m.FdeviceCode = ds.AsString(r, "fdeviceCode");
  m.FdeviceName = ds.AsString(r, "fdeviceName");
  m.FGroupCode = ds.AsString(r, "fGroupCode");
  m.FGroupName = ds.AsString(r, "fGroupName");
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
  items_.Attach(&by_device_code_);
}

bool TMachines::LoadFromDB() {
  return LoadRegister(kSelect, std::string(kSelect) + " 查询失败", "TMachines.LoadFromDB", ReadMachine);
}

std::optional<TMachineItem> TMachines::LocateItemByDevicecode(const std::string& Devicecode) const {
  Guard g = Lock();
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

bool TMachines::LocatePosidsBydeviceCode(const std::string& deviceCode, std::vector<std::string>* sList) const {
  if (deviceCode.empty() || sList == nullptr) return false;
  sList->clear();
  Guard g = Lock();
  for (const size_t pos : by_device_code_.FindAll(deviceCode)) sList->push_back(items_[pos].FPosId);
  return true;
}

std::string TMachines::GetNewID(int type) const {
  int first = 0;
  if (type == 0) {
    first = 10001;
  } else if (type == 1) {
    first = 1;
  } else {
    return {};
  }
  Guard g = Lock();
  for (int n = first; n <= 65535; ++n) {
    std::string text = std::to_string(n);
    if (!by_posid_.FindFirst(text)) return text;
  }
  return {};
}

bool TMachines::InsertItemToDB(const TMachineItem& Aitem, int _iPlat) {
  Guard g = Lock();
  items_.Append(Aitem);
  const bool registered =
      Exec(" INSERT INTO [T_B_DeviceDentified]([fSnNum],[FType],[FPosid], [FMatchId]) values(?,?,?,?) ",
           {Aitem.FSnNum, static_cast<int>(Aitem.FMType), Aitem.FPosId, MatchId(Aitem.FdeviceCode)});
  if (_iPlat != 1 || !registered) return registered;
  if (!Exec(" INSERT INTO T_B_Match ([FMatchID],[FGroupID],[FMatchName]) VALUES  (?, ?, ?) ",
            {NumberText(Aitem.FdeviceCode), NumberText(Aitem.FGroupCode), Aitem.FdeviceName})) {
    return false;
  }
  return Exec(" insert into T_B_DeviceParameter (FId ,minLoad ,maxLoad ,earlyLoad) values (?, ?, ?, ?) ",
              {NumberText(Aitem.FPosId), Real3(Aitem.FminLoad), Real3(Aitem.FmaxLoad), Real3(Aitem.FearlyLoad)});
}

// The registration table holds only serial, type, terminal number and device
// code (the name and group belong to T_B_Match), so a re-registration writes
// exactly those; naming other columns would fail the statement and the
// terminal would never be stored.
size_t TMachines::CountUnpaired() const {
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
  Guard g = Lock();
  if (const auto pos = by_sn_.FindFirst(AItem.FSnNum)) items_.Replace(*pos, AItem);
  return Exec(" UPDATE [T_B_DeviceDentified] SET [FPosid] = ?,[FType] = ? ,[FMatchId] = ?  WHERE fSnNum = ?",
              {AItem.FPosId, static_cast<int>(AItem.FMType), MatchId(AItem.FdeviceCode), AItem.FSnNum});
}

// One statement per part, stopping at the first failure, as the batch would.
bool TMachines::DeleteALL(int type) {
  Guard g = Lock();
  if (type == 99) {
    return Exec(" TRUNCATE TABLE T_B_DeviceDentified ", {}) && Exec(" TRUNCATE TABLE T_B_Match ", {}) &&
           Exec(" TRUNCATE TABLE T_B_DeviceParameter ", {});
  }
  return Exec(" TRUNCATE TABLE T_B_Match ", {}) && Exec(" TRUNCATE TABLE T_B_DeviceParameter ", {}) &&
         Exec(" DELETE FROM T_B_DeviceDentified Where FType = ? ", {type});
}

void TMachines::RemoveByType(uint8_t type) {
  Guard g = Lock();
  items_.RemoveIf([type](const TMachineItem& m) { return m.FMType == type; });
}

bool TMachines::GetDevicesList(std::string& sOut, const std::vector<std::string>& AList,
                               const DeviceListSource& source) const {
  try {
    const std::vector<TMachineItem> machines = Snapshot();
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
    for (const auto& m : machines) {
      if (!visible.contains(m.FGroupCode)) continue;
      auto [it, added] = group_pos.try_emplace(m.FGroupCode, groups.size());
      if (added) groups.push_back(Group{&m, {}, {}});
      Group& group = groups[it->second];
      if (group.codes.insert(m.FdeviceCode).second) group.devices.push_back(&m);
    }

    boost::json::array group_list;
    for (const auto& group : groups) {
      boost::json::array devices;
      for (const TMachineItem* m : group.devices) {
        boost::json::object d;
        d["devicecode"] = m->FdeviceCode;
        d["devicename"] = m->FdeviceName;
        d["devicestate"] = source.DeviceIsLine(m->FdeviceCode) ? "1" : "0";
        if (const auto dish = source.CurrentDish(m->FdeviceCode)) {
          d["dishcode"] = dish->fDishID;
          d["dishname"] = dish->fDishName;
          d["dishprice"] = dish->fDishPrice.Format2();
          const auto stock = source.Stock(dish->fDishID, m->FdeviceCode);
          d["makecount"] = stock ? std::to_string(stock->fCount_Total - stock->fCount_Reset) : "0";
          d["inventorycount"] = stock ? std::to_string(stock->fCount_Surplus + stock->fCount_Surplus_Old) : "0";
        } else {
          for (const char* key : {"dishcode", "dishname", "dishprice", "makecount", "inventorycount"}) d[key] = "";
        }
        devices.push_back(std::move(d));
      }
      const size_t count = devices.size();
      boost::json::object g;
      g["groupcode"] = group.first->FGroupCode;
      g["groupname"] = group.first->FGroupName;
      g["devices_list"] = std::move(devices);
      g["devicescount"] = std::to_string(count);
      group_list.push_back(std::move(g));
    }
    boost::json::object answer;
    answer["group_list"] = std::move(group_list);
    answer["groupcount"] = std::to_string(groups.size());
    sOut = WriteCompactJson(answer);
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llDebug, std::string("TMachines.GetDevicesList Err - ") + e.what());
    return false;
  }
}

}  // namespace brivel::cache
