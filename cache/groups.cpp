#include "cache/groups.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"

namespace brivel::cache {

bool TGroups::LoadFromDB(const std::string& AWhereSQL, const db::Params& params) {
  // Without a WHERE the statement has no markers, so nothing may be bound.
  const bool no_where = Trim(AWhereSQL).empty();
  const std::string where = no_where ? std::string() : AWhereSQL;
  return LoadItems("select * from [T_B_Group] " + where + " order by FGroupID", no_where ? db::Params{} : params,
                   GPlatLog(), "查询失败", "TGroups.LoadFromDB", [](const db::DataSet& ds, size_t r, TGroupItem& g) {
                     g.fGroupID = static_cast<int>(ds.AsInteger(r, "FGroupId"));
                     g.fGroupName = ds.AsString(r, "FGroupName");
                     g.fPlatUUID = ds.AsString(r, "FPlatUUID");
                   });
}

std::optional<TGroupItem> TGroups::LocateByNum(int id) const {
  Guard g = Lock();
  const auto& items = items_.items();
  const auto it = std::find_if(items.begin(), items.end(), [id](const TGroupItem& i) { return i.fGroupID == id; });
  if (it == items.end()) return std::nullopt;
  return *it;
}

std::optional<TGroupItem> TGroups::LocateByPlatUUID(const std::string& AUUID) const {
  Guard g = Lock();
  const auto& items = items_.items();
  const auto it =
      std::find_if(items.begin(), items.end(), [&AUUID](const TGroupItem& i) { return i.fPlatUUID == AUUID; });
  if (it == items.end()) return std::nullopt;
  return *it;
}

int TGroups::GetMaxId() const {
  Guard g = Lock();
  std::unordered_set<int> used;
  for (const auto& i : items_.items()) used.insert(i.fGroupID);
  int id = 1;
  while (used.contains(id)) ++id;
  return id;
}

bool TGroups::InsertToDB(const std::string& sname, const std::string& sUUID) {
  Guard g = Lock();
  if (LocateByPlatUUID(sUUID) || Trim(sname).empty()) return false;
  TGroupItem item{GetMaxId(), sname, sUUID};
  if (!Exec("insert into [T_B_Group]([FGroupId],[FGroupName],[FPlatUUID]) values(?,?,?)",
            {item.fGroupID, item.fGroupName, item.fPlatUUID})) {
    return false;
  }
  items_.Append(std::move(item));
  return true;
}

bool TGroups::DeleteAllToDB() {
  Guard g = Lock();
  return Exec(" TRUNCATE TABLE T_B_Group ", {});
}

}  // namespace brivel::cache
