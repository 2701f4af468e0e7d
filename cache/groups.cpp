/*
 * Loads, looks up, inserts and synchronises the terminal groups of T_B_Group. Reads and single
 * inserts work under the cache's lock through Exec. The upstream sync reads the prepose answer and
 * loads the stored groups to learn which ids are in use. It numbers the answer against those ids,
 * then replaces the table in one transaction and replaces the container only after that succeeds.
 */
#include "cache/groups.h"

#include <algorithm>
#include <unordered_set>

#include "base/helpers.h"
#include "base/run_para.h"
#include "base/text.h"
#include "base/json_text.h"
#include "cache/upstream_fetch.h"
#include "cache/upstream_helpers.h"
#include "platform/conn_link.h"

namespace brivel::cache {
namespace {

constexpr const char* kInsertGroup = "insert into [T_B_Group]([FGroupId],[FGroupName],[FPlatUUID]) values(?,?,?)";

}  // namespace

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
  // The container grows only after the row is stored, so a failed insert leaves both as they were.
  if (!Exec(kInsertGroup, {item.fGroupID, item.fGroupName, item.fPlatUUID})) {
    return false;
  }
  items_.Append(std::move(item));
  return true;
}

bool TGroups::DeleteAllToDB() {
  Guard g = Lock();
  return Exec(" TRUNCATE TABLE T_B_Group ", {});
}

bool TGroups::GetFromHttpPreposeAloneSystem(TConnLink& link, const TRunPara& para) {
  try {
    const std::string url = PreposeStyleUrl(para, "getBufferTypes");
    GPlatLog().AddLog(llDebug, "TGroups.GetFromHttpPreposeAloneSystem Send - getBuffets " + url);
    std::string reply, err, data;
    if (!link.SendInfo_Get(url, reply, err)) {
      GPlatLog().AddLog(llDebug, "TGroups.GetFromHttpPreposeAloneSystem Http_GET Err - " + err);
      return false;
    }
    GPlatLog().AddLog(llDebug, "TGroups.GetFromHttpPreposeAloneSystem Receive - " + reply);
    if (!UnwrapPreposeReply(reply, data)) return false;
    if (data.empty()) {
      GPlatLog().AddLog(llDebug, "TGroups.GetFromHttpPreposeAloneSystem 解码失败");
      return false;
    }
    const auto elements = ParseJson(data);
    if (!elements || !elements->is_array()) return false;
    // The groups as stored: their ids are what clients were granted.
    if (!LoadFromDB()) return false;
    const std::vector<TGroupItem> before = Snapshot();
    std::unordered_set<int> taken;
    // Every stored id stays taken for new groups, including those of groups missing from the
    // answer.
    for (const auto& g : before) taken.insert(g.fGroupID);

    std::vector<TGroupItem> fresh;
    std::unordered_set<std::string> seen;
    std::vector<size_t> unnumbered;
    for (const auto& e : elements->get_array()) {
      TGroupItem g;
      g.fGroupName = TrimAndCut(JsonMemberText(e, "name"), 50);
      g.fPlatUUID = TrimAndCut(JsonMemberText(e, "id"), 50);
      // Name and platform id are trimmed and cut to 50 characters; an element lacking either is
      // skipped, and a repeated platform id keeps only its first element.
      if (g.fGroupName.empty() || g.fPlatUUID.empty() || !seen.insert(g.fPlatUUID).second) continue;
      const auto known =
          std::find_if(before.begin(), before.end(), [&g](const TGroupItem& b) { return b.fPlatUUID == g.fPlatUUID; });
      if (known != before.end()) {
        g.fGroupID = known->fGroupID;
      } else {
        // New groups are numbered after the loop, in answer order.
        unnumbered.push_back(fresh.size());
      }
      fresh.push_back(std::move(g));
    }
    // A new group never takes the id of a group that just vanished: clients
    // granted that id would see the new group's terminals.
    int next = 1;
    for (const size_t i : unnumbered) {
      while (taken.contains(next)) ++next;
      fresh[i].fGroupID = next;
      taken.insert(next);
    }
    // An empty answer would wipe the stored groups, so it is refused; with nothing stored, an
    // empty answer goes through and leaves an empty table.
    if (fresh.empty() && !before.empty()) {
      LogEmptyAnswerKept("TGroups.GetFromHttpPreposeAloneSystem", before.size());
      return false;
    }
    // Rows go in by id, matching the order LoadFromDB reads them in.
    std::sort(fresh.begin(), fresh.end(),
              [](const TGroupItem& a, const TGroupItem& b) { return a.fGroupID < b.fGroupID; });
    std::vector<db::BatchStatement> batch;
    batch.reserve(fresh.size() + 1);
    // The delete runs first in the same batch, so the table never holds old and new rows together.
    batch.push_back({"DELETE FROM [T_B_Group]", {}});
    for (const auto& g : fresh) batch.push_back({kInsertGroup, {g.fGroupID, g.fGroupName, g.fPlatUUID}});
    if (!ReplaceInTransaction(batch)) return false;
    {
      Guard g = Lock();
      // Only reached when ReplaceInTransaction succeeded, so the container matches the table.
      items_.Assign(std::move(fresh));
    }
    GPlatLog().AddLog(llDebug, "TGroups.GetFromHttpPreposeAloneSystem 同步终端设备信息 Succ");
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("TGroups.GetFromHttpPreposeAloneSystem Err - ") + e.what());
    return false;
  }
}

}  // namespace brivel::cache
