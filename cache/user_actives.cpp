/*
 * Caches tray bindings read from t_s_user_active and keeps four position indexes (order, diner,
 * tag, terminal) over one item list. Lookups run under the cache lock and go through FindNewest,
 * which walks matches from the back and returns a copy of the first one a filter accepts. The
 * active filter compares each binding's last activity with a single clock reading. Writes change
 * the cached list and run one SQL statement under the same lock, and they find the cached binding
 * through the order index.
 */
#include "cache/user_actives.h"

#include <algorithm>

#include "base/clock.h"
#include "base/text.h"
#include "cache/field_text.h"

namespace brivel::cache {
namespace {

// Twenty-four hours in milliseconds: 24 × 3600 × 1000 = 86,400,000.
constexpr int64_t kActiveMs = 24LL * 3600 * 1000;

// Gives the text of the field chosen by selector 0–5 through FieldText, so a date can be compared
// with a request string. Any other selector gives an empty string, and frecognizemethod has no
// selector.
std::string FieldOf(const Tt_s_user_activeItem& i, int field) {
  switch (field) {
    case 0:
      return FieldText(i.forderid);
    case 1:
      return FieldText(i.fcid);
    case 2:
      return FieldText(i.ftag);
    case 3:
      return FieldText(i.fposid);
    case 4:
      return FieldText(i.fbindingtime);
    case 5:
      return FieldText(i.flasttime);
    default:
      return {};
  }
}

}  // namespace

// The comparison is strictly later than now minus 24 hours, so a binding last used exactly 24
// hours before now is already inactive.
bool Tt_s_user_activeItem::IsActive(DateTime now) const { return flasttime > now.AddMs(-kActiveMs); }

Tt_s_user_actives::Tt_s_user_actives()
    : by_order_([](const Tt_s_user_activeItem& i) { return i.forderid; }, IndexOrder::kLast),
      by_cid_([](const Tt_s_user_activeItem& i) { return i.fcid; }, IndexOrder::kLast),
      by_tag_([](const Tt_s_user_activeItem& i) { return i.ftag; }, IndexOrder::kLast),
      by_pos_([](const Tt_s_user_activeItem& i) { return i.fposid; }, IndexOrder::kLast) {
  // The indexes hold positions into items_, which FindNewest and the write methods use as
  // subscripts.
  for (auto* index : {&by_order_, &by_cid_, &by_tag_, &by_pos_}) items_.Attach(index);
}

bool Tt_s_user_actives::LoadFromDB(const std::string& AWhereSQL, const db::Params& params) {
  // A clause made only of whitespace is dropped; any other clause is spliced in untrimmed.
  const std::string where = Trim(AWhereSQL).empty() ? std::string() : AWhereSQL;
  return LoadItems("  select  orderid, cid, tag, posid, recognizemethod, bindingtime, lasttime  from t_s_user_active " +
                       where + "  ",
                   params, GPlatLog(), "Tt_s_user_actives.LoadFromDB 出错原因 执行SQL失败",
                   "Tt_s_user_actives.LoadFromDB", [](const db::DataSet& ds, size_t r, Tt_s_user_activeItem& i) {
                     i.forderid = ds.AsString(r, "orderid");
                     i.fcid = ds.AsString(r, "cid");
                     i.ftag = ds.AsString(r, "tag");
                     i.fposid = ds.AsString(r, "posid");
                     i.frecognizemethod = static_cast<int>(ds.AsInteger(r, "recognizemethod"));
                     i.fbindingtime = ds.AsDateTime(r, "bindingtime");
                     i.flasttime = ds.AsDateTime(r, "lasttime");
                   });
}

// Takes no lock itself; both callers hold the cache lock for the whole search.
std::optional<Tt_s_user_activeItem> Tt_s_user_actives::FindNewest(
    int AField, const std::string& AValue, const std::function<bool(const Tt_s_user_activeItem&)>& accept) const {
  const KeyIndex<Tt_s_user_activeItem>* index = nullptr;
  switch (AField) {
    case 0:
      index = &by_order_;
      break;
    case 1:
      index = &by_cid_;
      break;
    case 2:
      index = &by_tag_;
      break;
    case 3:
      index = &by_pos_;
      break;
    // The date selectors have no index, so they fall through to the scan below, which compares
    // FieldOf text.
    case 4:
    case 5:
      break;
    default:
      return std::nullopt;
  }
  if (index != nullptr) {
    const auto& positions = index->FindAll(AValue);
    // Walks the positions FindAll lists from last to first, so the binding placed last is tried
    // first.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
      if (accept(items_[*it])) return items_[*it];
    }
    return std::nullopt;
  }
  // Scans items_ from the end: with 3 items it visits positions 2, 1, 0, and the first one that
  // matches and is accepted is copied out.
  for (size_t pos = items_.size(); pos-- > 0;) {
    if (FieldOf(items_[pos], AField) == AValue && accept(items_[pos])) return items_[pos];
  }
  return std::nullopt;
}

std::optional<Tt_s_user_activeItem> Tt_s_user_actives::LocateByREQ(int AField, const std::string& AValue) const {
  Guard g = Lock();
  return FindNewest(AField, AValue, [](const Tt_s_user_activeItem&) { return true; });
}

std::optional<Tt_s_user_activeItem> Tt_s_user_actives::LocateActiveByREQ(int AField, const std::string& AValue) const {
  // Returns before taking the lock, so an empty value never matches.
  if (AValue.empty()) return std::nullopt;
  Guard g = Lock();
  // One clock reading serves every candidate, so all bindings are judged against the same instant.
  const DateTime now = Clock().Now();
  return FindNewest(AField, AValue, [now](const Tt_s_user_activeItem& i) { return i.IsActive(now); });
}

int Tt_s_user_actives::GetActiveCount() const {
  Guard g = Lock();
  const DateTime now = Clock().Now();
  const auto& items = items_.items();
  return static_cast<int>(
      std::count_if(items.begin(), items.end(), [now](const Tt_s_user_activeItem& i) { return i.IsActive(now); }));
}

bool Tt_s_user_actives::InsertToDB(const Tt_s_user_activeItem& AItem) {
  Guard g = Lock();
  // The cached copy is appended before the INSERT runs, and the method returns Exec's result
  // alone.
  items_.Append(AItem);
  return Exec(
      "  Insert into t_s_user_active (orderid, cid, tag, posid, recognizemethod, bindingtime, lasttime ) "
      "values (?, ?, ?, ?, ?, ?, ? )  ",
      {AItem.forderid, AItem.fcid, AItem.ftag, AItem.fposid, AItem.frecognizemethod, AItem.fbindingtime,
       AItem.flasttime});
}

bool Tt_s_user_actives::UpdateToDB(const Tt_s_user_activeItem& AItem) {
  Guard g = Lock();
  // Only the first cached binding with this order number is replaced. The UPDATE runs whether or
  // not one was cached, and it writes no recognizemethod.
  if (const auto pos = by_order_.FindFirst(AItem.forderid)) items_.Replace(*pos, AItem);
  return Exec(
      "  update t_s_user_active set cid = ?, tag = ?, posid = ?, bindingtime = ?, lasttime = ? where orderid = "
      "? ",
      {AItem.fcid, AItem.ftag, AItem.fposid, AItem.fbindingtime, AItem.flasttime, AItem.forderid});
}

bool Tt_s_user_actives::UpdateLastTime(const Tt_s_user_activeItem& AItem, DateTime ATime) {
  Guard g = Lock();
  const auto pos = by_order_.FindFirst(AItem.forderid);
  // The cache first takes AItem as given. flasttime becomes ATime only after the UPDATE succeeds,
  // so when the UPDATE fails the cached copy keeps AItem's own lasttime.
  if (pos) items_.Replace(*pos, AItem);
  if (!Exec("  update t_s_user_active set lasttime = ? where orderid = ? ", {ATime, AItem.forderid})) return false;
  if (pos) items_.Modify(*pos, [ATime](Tt_s_user_activeItem& i) { i.flasttime = ATime; });
  return true;
}

bool Tt_s_user_actives::DeleteToDB(const Tt_s_user_activeItem& AItem) {
  Guard g = Lock();
  const auto pos = by_order_.FindFirst(AItem.forderid);
  // The DELETE runs even when no binding is cached; in that case the method returns false whatever
  // the table did.
  const bool deleted = Exec("  delete from t_s_user_active where orderid = ? ", {AItem.forderid});
  if (!pos) return false;
  // The cached entry is removed only when the statement succeeded.
  if (deleted) items_.RemoveAt(*pos);
  return deleted;
}

}  // namespace brivel::cache
