/*
 * Caches diners from t_s_user_base with one index on cid and writes through: insert and update
 * change the cached list and run one statement, both under the cache lock. A lookup by cid uses
 * the index, while any other field is compared as text in a front-to-back scan.
 */
#include "cache/user_bases.h"

#include "base/text.h"
#include "cache/field_text.h"
#include "cache/sql_values.h"

namespace brivel::cache {
namespace {

// Gives the text of the field chosen by selector 0–7 through FieldText. fstate has no selector,
// and any other selector gives an empty string.
std::string FieldOf(const Tt_s_user_baseItem& i, int field) {
  switch (field) {
    case 0:
      return FieldText(i.fcid);
    case 1:
      return FieldText(i.fname);
    case 2:
      return FieldText(i.fsex);
    case 3:
      return FieldText(i.femployeecode);
    case 4:
      return FieldText(i.fmobile);
    case 5:
      return FieldText(i.ficcode);
    case 6:
      return FieldText(i.fbalance);
    case 7:
      return FieldText(i.flastupdatetime);
    default:
      return {};
  }
}

}  // namespace

Tt_s_user_bases::Tt_s_user_bases() : by_cid_([](const Tt_s_user_baseItem& i) { return i.fcid; }) {
  // The index holds positions into items_, which FindFirst returns for LocateByREQ and UpdateToDB.
  items_.Attach(&by_cid_);
}

bool Tt_s_user_bases::LoadFromDB(const std::string& AWhereSQL, const db::Params& params) {
  // A whitespace-only clause is dropped; any other clause is kept untrimmed after the column list.
  const std::string where = Trim(AWhereSQL).empty() ? std::string() : AWhereSQL;
  return LoadItems(
      "  select  cid, name, sex, employeecode, mobile, iccode, balance,state, lastupdatetime  from "
      "t_s_user_base " +
          where + "  ",
      params, GPlatLog(), "Tt_s_user_bases.LoadFromDB 出错原因 执行SQL失败", "Tt_s_user_bases.LoadFromDB",
      [](const db::DataSet& ds, size_t r, Tt_s_user_baseItem& i) {
        i.fcid = ds.AsString(r, "cid");
        i.fname = ds.AsString(r, "name");
        i.fsex = static_cast<int16_t>(ds.AsInteger(r, "sex"));
        i.femployeecode = ds.AsString(r, "employeecode");
        i.fmobile = ds.AsString(r, "mobile");
        i.ficcode = ds.AsString(r, "iccode");
        i.fbalance = ds.AsCurrency(r, "balance");
        i.fstate = static_cast<int>(ds.AsInteger(r, "state"));
        i.flastupdatetime = ds.AsDateTime(r, "lastupdatetime");
      });
}

std::optional<Tt_s_user_baseItem> Tt_s_user_bases::LocateByREQ(int AField, const std::string& AValue) const {
  Guard g = Lock();
  // Selector 0 is answered from the index alone, without the scan.
  if (AField == 0) return items_.CopyAt(by_cid_.FindFirst(AValue));
  if (AField < 0 || AField > 7) return std::nullopt;
  // The scan runs front to back: if two diners share a mobile number, the one at the lower
  // position is returned.
  for (const auto& i : items_.items()) {
    if (FieldOf(i, AField) == AValue) return i;
  }
  return std::nullopt;
}

bool Tt_s_user_bases::InsertToDB(const Tt_s_user_baseItem& AItem) {
  Guard g = Lock();
  items_.Append(AItem);
  // fsex is widened to int for its parameter, and the values follow the column list one for one.
  return Exec(
      "  Insert into t_s_user_base (cid, name, sex, employeecode, mobile, iccode, balance, state, "
      "lastupdatetime ) values (?, ?, ?, ?, ?, ?, ?, ?, ? )  ",
      {AItem.fcid, AItem.fname, static_cast<int>(AItem.fsex), AItem.femployeecode, AItem.fmobile, AItem.ficcode,
       Money2(AItem.fbalance), AItem.fstate, AItem.flastupdatetime});
}

bool Tt_s_user_bases::UpdateToDB(const Tt_s_user_baseItem& AItem) {
  Guard g = Lock();
  // Only a cached diner with this cid is replaced, but the UPDATE runs either way. cid comes last
  // in the values because it fills the WHERE marker.
  if (const auto pos = by_cid_.FindFirst(AItem.fcid)) items_.Replace(*pos, AItem);
  return Exec(
      "  update t_s_user_base set name = ?, sex = ?, employeecode = ?, mobile = ?, iccode = ?, balance = ?, "
      "state = ?,  lastupdatetime = ? where cid = ? ",
      {AItem.fname, static_cast<int>(AItem.fsex), AItem.femployeecode, AItem.fmobile, AItem.ficcode,
       Money2(AItem.fbalance), AItem.fstate, AItem.flastupdatetime, AItem.fcid});
}

}  // namespace brivel::cache
