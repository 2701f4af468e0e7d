// TtagClasss: tray tag classes with the empty tray's weight
// (T_B_RfidTagClass). TtagClassPres: the dish a tray of a class stands for in
// a meal (T_B_RfidTagClassPre), replaced by the platform's sync through
// SetAllUnVaild / InsOrUpdateToDB / DelAllUnValidToDB / LoadFromDB.
//
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cache/item_list.h"

namespace brivel::cache {

struct TtagClassItem {
  int32_t fCode = 0;
  std::string fName;
  uint8_t fUse = 0;
  int32_t fPopCode = 0;
  int32_t fWeight = 0;  // the empty tray, in the terminals' weight unit
};

class TtagClasss : public ItemList<TtagClassItem> {
 public:
  TtagClasss();

  // Loads every class; the statement has no place for a condition, so
  // `AWhereSQL` is ignored.
  bool LoadFromDB(std::string_view AWhereSQL = {});
  // AClass 0: the first class whose code in decimal equals `AField`;
  // 1: the first class with that name; other values: nullopt.
  std::optional<TtagClassItem> LocateByREQ(std::string_view AField, int AClass) const;

 private:
  KeyIndex<TtagClassItem> by_code_;
};

struct TtagClassPreItem {
  int32_t fCode = 0;  // row identity
  int32_t fTagClassCode = 0;
  std::string fMealCode;  // the plain meal id
  std::string fdishID;
  uint8_t fValid = 1;  // memory only: 0 after SetAllUnVaild until upserted again
};

class TtagClassPres : public ItemList<TtagClassPreItem> {
 public:
  TtagClassPres();

  // `AWhereSQL` is a WHERE clause with "?" markers for `params`. Every loaded row is valid.
  bool LoadFromDB(std::string_view AWhereSQL = {}, const db::Params& params = {});
  // The first row whose class code in decimal is `AFir` and meal id is `ASec`.
  std::optional<TtagClassPreItem> LocateByTwoCode(std::string_view AFir, std::string_view ASec) const;
  // Marks every row not valid. True.
  bool SetAllUnVaild();
  // Upsert by (class code, meal id): a known row takes the dish (UPDATE only
  // when it changed) and becomes valid; an unknown one is appended (valid)
  // and inserted. The statement's success; true when nothing had to change.
  bool InsOrUpdateToDB(const TtagClassPreItem& AItem);
  // Deletes the rows not valid, from the last to the first; the first failed
  // DELETE ends with false. The container keeps its rows (reload afterwards).
  bool DelAllUnValidToDB();

 private:
  using Key = std::pair<std::string, std::string>;
  KeyIndex<TtagClassPreItem, Key, PairHash> by_class_meal_;
};

}  // namespace brivel::cache
