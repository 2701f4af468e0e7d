// Tt_s_user_bases: the diners of t_s_user_base (key cid), with the balance
// last known. Write-through: InsertToDB and UpdateToDB change the container
// and the table together.
//
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/currency.h"
#include "base/date_time.h"
#include "cache/item_list.h"
#include "cache/key_index.h"

namespace brivel::cache {

struct Tt_s_user_baseItem {
  std::string fcid;  // key
  std::string fname;
  int16_t fsex = 0;
  std::string femployeecode;
  std::string fmobile;
  std::string ficcode;
  Currency fbalance;
  int fstate = 0;
  DateTime flastupdatetime;
};

class Tt_s_user_bases : public ItemList<Tt_s_user_baseItem> {
 public:
  Tt_s_user_bases();

  // `AWhereSQL`: a WHERE clause with "?" markers for `params`, or empty.
  bool LoadFromDB(const std::string& AWhereSQL = {}, const db::Params& params = {});
  // The first diner whose field `AField` (0 cid, 1 name, 2 sex, 3
  // employeecode, 4 mobile, 5 iccode, 6 balance, 7 lastupdatetime) reads as
  // `AValue`; other selectors match nothing.
  std::optional<Tt_s_user_baseItem> LocateByREQ(int AField, const std::string& AValue) const;
  bool InsertToDB(const Tt_s_user_baseItem& AItem);
  bool UpdateToDB(const Tt_s_user_baseItem& AItem);

 private:
  KeyIndex<Tt_s_user_baseItem> by_cid_;
};

}  // namespace brivel::cache
