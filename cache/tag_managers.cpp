/*
 * Loads staff tag rows from t_s_tag_manager into an ItemList and finds one by a numeric field
 * selector with a linear scan under the cache's lock.
 */
#include "cache/tag_managers.h"

#include "base/text.h"
#include "cache/field_text.h"

namespace brivel::cache {

bool Tt_s_tag_managers::LoadFromDB(std::string_view AWhereSQL, const db::Params& params) {
  // A where clause of only blanks counts as none, and the params are then dropped.
  const bool has_where = !Trim(AWhereSQL).empty();
  return LoadItems(
      "  select  mrid, name, tag  from t_s_tag_manager " + (has_where ? std::string(AWhereSQL) : std::string()) + "  ",
      has_where ? params : db::Params{}, GPlatLog(), "Tt_s_tag_managers.LoadFromDB 出错原因 执行SQL失败",
      "Tt_s_tag_managers.LoadFromDB", [](const db::DataSet& ds, size_t r, Tt_s_tag_managerItem& m) {
        m.fmrid = static_cast<int32_t>(ds.AsInteger(r, "mrid"));
        m.fname = ds.AsString(r, "name");
        m.ftag = ds.AsString(r, "tag");
      });
}

std::optional<Tt_s_tag_managerItem> Tt_s_tag_managers::LocateByREQ(int AField, std::string_view AValue) const {
  Guard g = Lock();
  for (const auto& m : items_.items()) {
    // An unknown selector returns nullopt at the first item, and an empty list returns nullopt as
    // well.
    switch (AField) {
      case 0:
        // The mrid is compared as text, so "7" matches mrid 7.
        if (FieldText(m.fmrid) == AValue) return m;
        break;
      case 1:
        if (m.fname == AValue) return m;
        break;
      case 2:
        if (m.ftag == AValue) return m;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace brivel::cache
