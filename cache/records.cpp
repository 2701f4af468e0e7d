/*
 * Reads and writes named values in T_B_MAXID and records terminal events and alerts through stored
 * procedures, each operation holding the object's lock across its database call. SelectValue goes
 * through LoadFromDB, which fills DataSet, and then scans those rows. Inserts and updates go
 * straight to the database with bound parameters. RecordEvent and RecordAlert share one helper
 * that differs only in the procedure name.
 */
#include "cache/records.h"

#include "base/text.h"

namespace brivel::cache {

bool TMaxItem::LoadFromDB(std::string_view AWhereSQL, const db::Params& params) {
  Guard g = Lock();
  // A clause that is only blanks, such as "  ", is dropped: the query then reads every row and
  // `params` are not bound, so no markers are left unmatched.
  const std::string where = Trim(AWhereSQL).empty() ? std::string() : std::string(AWhereSQL);
  return db::GSQLConnPool().SQLQuery(" SELECT [fCode] ,[fKey] ,[fValue] FROM [T_B_MAXID] " + where + " ",
                                     where.empty() ? db::Params{} : params, DataSet, false);
}

bool TMaxItem::SelectValue(const std::string& AParamName, std::string& AParamValue) {
  Guard g = Lock();
  // The database narrows by key, yet the loop still compares keys exactly; a failed query or no
  // match returns false and leaves AParamValue as it was.
  if (!LoadFromDB(" where [fKey] = ? ", {AParamName})) return false;
  for (size_t r = 0; r < DataSet.RecordCount(); ++r) {
    if (DataSet.AsString(r, "fKey") == AParamName) {
      AParamValue = DataSet.AsString(r, "fValue");
      return true;
    }
  }
  return false;
}

bool TMaxItem::InsertValue(const std::string& AParamName, const std::string& AParamValue) {
  Guard g = Lock();
  return Exec(" INSERT INTO [T_B_MAXID]        ([fKey] ,[fValue]) VALUES        (? ,?) ", {AParamName, AParamValue});
}

bool TMaxItem::UpdateValue(const std::string& AParamName, const std::string& AParamValue) {
  Guard g = Lock();
  // Parameters follow the markers: the value for SET comes first, the key for WHERE second.
  return Exec(" UPDATE [T_B_MAXID]     SET [fValue] = ?   WHERE [fKey] = ? ", {AParamValue, AParamName});
}

void TMaxItem::Clear() {
  Guard g = Lock();
  DataSet.Clear();
}

bool TRecords::RecordEvent(const std::string& posid, const std::string& eventid, const std::string& tag,
                           const std::string& weight) {
  return Record("UP_InsEvent", posid, eventid, tag, weight);
}

bool TRecords::RecordAlert(const std::string& posid, const std::string& eventid, const std::string& tag,
                           const std::string& weight) {
  return Record("UP_InsAlert", posid, eventid, tag, weight);
}

bool TRecords::Record(std::string_view sp, const std::string& posid, const std::string& eventid, const std::string& tag,
                      const std::string& weight) {
  Guard g = Lock();
  std::string ret;
  const bool ok = ExecPro(sp, {{"@Eventid", eventid}, {"@posid", posid}, {"@tag", tag}, {"@weight", weight}}, ret);
  // A call that ran but returned any other text, such as "1", "" or "00", still gives false.
  return ok && ret == "0";
}

}  // namespace brivel::cache
