// Tt_s_tag_managers: the tags of canteen staff (t_s_tag_manager).
//
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cache/item_list.h"

namespace brivel::cache {

struct Tt_s_tag_managerItem {
  int32_t fmrid = 0;
  std::string fname;
  std::string ftag;  // the staff member's tag UID
};

class Tt_s_tag_managers : public ItemList<Tt_s_tag_managerItem> {
 public:
  // `AWhereSQL` is a WHERE clause with "?" markers for `params`.
  bool LoadFromDB(std::string_view AWhereSQL = {}, const db::Params& params = {});
  // The first staff member whose field `AField` (0 mrid in decimal, 1 name,
  // 2 tag) equals `AValue`; other selectors find nothing.
  std::optional<Tt_s_tag_managerItem> LocateByREQ(int AField, std::string_view AValue) const;
};

}  // namespace brivel::cache
