// TGroups: the terminal groups of T_B_Group (the upstream platform's buffet
// types). A group's id is the group code of its terminals, and API clients
// are granted groups by id: the upstream group fetch therefore keeps the id
// of every group it already knows (by platform id).
//
// Thread safety: every operation takes the cache's lock; lookups return
// copies. A few dozen groups at most, so lookups scan.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cache/item_list.h"
#include "db/value.h"

namespace brivel {
class TConnLink;
struct TRunPara;
}  // namespace brivel

namespace brivel::cache {

struct TGroupItem {
  int fGroupID = 0;        // FGroupId
  std::string fGroupName;  // FGroupName
  std::string fPlatUUID;   // FPlatUUID: the platform's id of the group
};

class TGroups : public ItemList<TGroupItem> {
 public:
  // "select * from [T_B_Group] <AWhereSQL> order by FGroupID"; `AWhereSQL`
  // may carry "?" markers for `params`.
  bool LoadFromDB(const std::string& AWhereSQL = {}, const db::Params& params = {});
  std::optional<TGroupItem> LocateByNum(int id) const;
  std::optional<TGroupItem> LocateByPlatUUID(const std::string& AUUID) const;
  // The smallest id from 1 upwards that no group uses.
  int GetMaxId() const;
  // False when a group with `sUUID` exists or the trimmed name is empty; else
  // stores the group under GetMaxId() and, when stored, appends it.
  bool InsertToDB(const std::string& sname, const std::string& sUUID);
  // Empties the table; the container is kept.
  bool DeleteAllToDB();

  // The stand-alone platform's groups ("getBufferTypes"; elements need a
  // "name" and an "id", the platform id). A known platform id keeps its group
  // id (the stored groups are loaded first), a new one gets the smallest id
  // that no group had before the fetch, a vanished one is dropped. The
  // answer is read before table and container are replaced together; a
  // failed fetch changes nothing and gives false. Platform thread only.
  bool GetFromHttpPreposeAloneSystem(TConnLink& link, const TRunPara& para);
};

}  // namespace brivel::cache
