/*
 * Caches the tray tag classes and the per-meal class-to-dish assignments in ItemList containers,
 * each with a KeyIndex so lookups by code or by (class code, meal id) avoid a scan. The
 * assignments are replaced in a fixed order of calls: SetAllUnVaild marks every row,
 * InsOrUpdateToDB upserts each incoming row and marks it valid again, and DelAllUnValidToDB
 * deletes the rows still unmarked from the table. A LoadFromDB must follow, because the deletes
 * leave the rows in memory. The lookups and the sync methods each hold the cache's lock for their
 * whole run.
 */
#include "cache/tag_classes.h"

#include "base/text.h"

namespace brivel::cache {

// The index key is fCode written in decimal, so a lookup with "03" misses code 3.
TtagClasss::TtagClasss() : by_code_([](const TtagClassItem& i) { return std::to_string(i.fCode); }) {
  items_.Attach(&by_code_);
}

bool TtagClasss::LoadFromDB(std::string_view /*AWhereSQL*/) {
  // The statement is fixed, so the where text is never used; each row is mapped by the lambda,
  // narrowing the integer reads.
  return LoadItems(" SELECT [fCode] ,[fName] ,[fUse],[fPopCode],[fWeight]  FROM [T_B_RfidTagClass] WITH(NOLOCK) ", {},
                   GPlatLog(), "查询失败", "TtagClasss.LoadFromDB",
                   [](const db::DataSet& ds, size_t r, TtagClassItem& c) {
                     c.fCode = static_cast<int32_t>(ds.AsInteger(r, "fCode"));
                     c.fName = ds.AsString(r, "fName");
                     // Narrowed to uint8_t: a stored value outside 0 to 255 wraps.
                     c.fUse = static_cast<uint8_t>(ds.AsInteger(r, "fUse"));
                     c.fPopCode = static_cast<int32_t>(ds.AsInteger(r, "fPopCode"));
                     c.fWeight = static_cast<int32_t>(ds.AsInteger(r, "fWeight"));
                   });
}

std::optional<TtagClassItem> TtagClasss::LocateByREQ(std::string_view AField, int AClass) const {
  Guard g = Lock();
  // Selector 0 goes through the code index; a missing position comes back as nullopt.
  if (AClass == 0) return items_.CopyAt(by_code_.FindFirst(std::string(AField)));
  if (AClass != 1) return std::nullopt;
  // Selector 1 scans in container order, so of two classes with one name the first wins.
  for (const auto& c : items_.items()) {
    if (c.fName == AField) return c;
  }
  return std::nullopt;
}

TtagClassPres::TtagClassPres()
    : by_class_meal_([](const TtagClassPreItem& i) { return Key(std::to_string(i.fTagClassCode), i.fMealCode); }) {
  items_.Attach(&by_class_meal_);
}

bool TtagClassPres::LoadFromDB(std::string_view AWhereSQL, const db::Params& params) {
  // A where clause of only blanks counts as none, and its params are then dropped too; the clause
  // text itself is appended unchanged.
  const bool has_where = !Trim(AWhereSQL).empty();
  return LoadItems(" SELECT [fCode] ,[fClassCode] ,[fMealID] ,[fDishID]  FROM [T_B_RfidTagClassPre] " +
                       (has_where ? std::string(AWhereSQL) : std::string()) + " ",
                   has_where ? params : db::Params{}, GPlatLog(), "查询失败", "TtagClassPres.LoadFromDB",
                   [](const db::DataSet& ds, size_t r, TtagClassPreItem& p) {
                     p.fCode = static_cast<int32_t>(ds.AsInteger(r, "fCode"));
                     p.fTagClassCode = static_cast<int32_t>(ds.AsInteger(r, "fClassCode"));
                     p.fMealCode = ds.AsString(r, "fMealID");
                     p.fdishID = ds.AsString(r, "fDishID");
                     // Every loaded row starts valid; only SetAllUnVaild clears the mark.
                     p.fValid = 1;
                   });
}

std::optional<TtagClassPreItem> TtagClassPres::LocateByTwoCode(std::string_view AFir, std::string_view ASec) const {
  Guard g = Lock();
  return items_.CopyAt(by_class_meal_.FindFirst(Key(AFir, ASec)));
}

bool TtagClassPres::SetAllUnVaild() {
  Guard g = Lock();
  for (size_t i = 0; i < items_.size(); ++i) items_.Modify(i, [](TtagClassPreItem& p) { p.fValid = 0; });
  return true;
}

bool TtagClassPres::InsOrUpdateToDB(const TtagClassPreItem& AItem) {
  Guard g = Lock();
  const auto pos = by_class_meal_.FindFirst(Key(std::to_string(AItem.fTagClassCode), AItem.fMealCode));
  // A known pair is updated and marked valid in memory before any statement runs, so it stays
  // valid even when the UPDATE then fails.
  if (pos) {
    const bool dish_changed = items_[*pos].fdishID != AItem.fdishID;
    items_.Modify(*pos, [&](TtagClassPreItem& p) {
      p.fdishID = AItem.fdishID;
      p.fValid = 1;
    });
    // Same dish: no statement at all, so this returns true even with the database down.
    if (!dish_changed) return true;
    return Exec(" UPDATE [T_B_RfidTagClassPre] SET [fDishID] = ? WHERE fCode = ? ",
                {AItem.fdishID, items_[*pos].fCode});
  }
  // The new row is appended before the INSERT and keeps the fCode it was given, because the
  // generated code is not read back; a reload brings the real one.
  TtagClassPreItem copy = AItem;
  copy.fValid = 1;
  items_.Append(std::move(copy));
  return Exec(" INSERT INTO [T_B_RfidTagClassPre] ([fClassCode] ,[fMealID] ,[fDishID] ) VALUES (?, ?, ?) ",
              {AItem.fTagClassCode, AItem.fMealCode, AItem.fdishID});
}

bool TtagClassPres::DelAllUnValidToDB() {
  Guard g = Lock();
  // Counts down from the last index; an empty list skips the loop. A failed DELETE stops the walk,
  // so lower-index unmarked rows stay in the table.
  for (size_t i = items_.size(); i-- > 0;) {
    if (items_[i].fValid != 0) continue;
    if (!Exec(" DELETE FROM [T_B_RfidTagClassPre] WHERE fCode = ?  ", {items_[i].fCode})) return false;
  }
  return true;
}

}  // namespace brivel::cache
