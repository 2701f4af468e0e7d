// Tt_s_user_actives: the tray bindings of t_s_user_active (key orderid): which
// diner's order a tray collects into, since when, and when it was last used.
// A binding is active while its last activity is less than 24 hours old.
//
// Lookups scan newest first (a re-bound tray finds its latest binding); the
// ones by order number, diner, tag and terminal are O(1) through indexes.
//
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <optional>
#include <string>

#include "base/date_time.h"
#include "cache/item_list.h"
#include "cache/key_index.h"

namespace brivel::cache {

struct Tt_s_user_activeItem {
  std::string forderid;  // key
  std::string fcid;
  std::string ftag;
  std::string fposid;
  int frecognizemethod = 0;
  DateTime fbindingtime;
  DateTime flasttime;

  // Last activity less than 24 hours before `now`.
  bool IsActive(DateTime now) const;
};

class Tt_s_user_actives : public ItemList<Tt_s_user_activeItem> {
 public:
  Tt_s_user_actives();

  // `AWhereSQL`: a WHERE clause with "?" markers for `params`, or empty.
  bool LoadFromDB(const std::string& AWhereSQL = {}, const db::Params& params = {});
  // The newest binding whose field `AField` (0 orderid, 1 cid, 2 tag, 3
  // posid, 4 bindingtime, 5 lasttime) reads as `AValue`.
  std::optional<Tt_s_user_activeItem> LocateByREQ(int AField, const std::string& AValue) const;
  // The same among active bindings only; null for an empty `AValue`.
  std::optional<Tt_s_user_activeItem> LocateActiveByREQ(int AField, const std::string& AValue) const;
  int GetActiveCount() const;

  bool InsertToDB(const Tt_s_user_activeItem& AItem);
  bool UpdateToDB(const Tt_s_user_activeItem& AItem);
  // Stores `AItem` into the cached binding and sets its last activity to `ATime`.
  bool UpdateLastTime(const Tt_s_user_activeItem& AItem, DateTime ATime);
  // Deletes the binding; false when none with that order number is cached.
  bool DeleteToDB(const Tt_s_user_activeItem& AItem);

 private:
  // The newest match (scanning from the end) satisfying `accept`.
  std::optional<Tt_s_user_activeItem> FindNewest(int AField, const std::string& AValue,
                                                 const std::function<bool(const Tt_s_user_activeItem&)>& accept) const;

  KeyIndex<Tt_s_user_activeItem> by_order_;
  KeyIndex<Tt_s_user_activeItem> by_cid_;
  KeyIndex<Tt_s_user_activeItem> by_tag_;
  KeyIndex<Tt_s_user_activeItem> by_pos_;
};

}  // namespace brivel::cache
