/*
 * Loads batches of consumption record lines and sale totals into item lists, and marks a sale's
 * detail upload. Both loaders build a SELECT TOP (?) query whose first bound parameter is the row
 * limit, append the caller's WHERE clause, and pass the caller's parameters after the limit. Each
 * hands LoadItems a row reader that copies columns into the item's fields. SetUploadDetail writes
 * straight to T_C_TotalRec under the lock.
 */
#include "cache/sale_records.h"

#include "base/text.h"
#include "cache/sql_values.h"

namespace brivel::cache {
namespace {

// "TOP ?" first, then the condition's own parameters.
db::Params TopAndWhere(int top, bool has_where, const db::Params& params) {
  // Markers bind in text order and "TOP (?)" comes first. Example: top 50 with params {"X", 3}
  // gives {50, "X", 3}.
  db::Params all{top};
  // Without a clause the caller's params are dropped, so only the TOP marker is bound.
  if (has_where) all.insert(all.end(), params.begin(), params.end());
  return all;
}

}  // namespace

bool TDRecss::LoadFromDB(const std::string& AWhereSQL, int iTopCount, const db::Params& params) {
  // Only the check trims: a clause that is not blank is appended exactly as given, and one made
  // only of blanks is dropped along with its params.
  const bool has_where = !Trim(AWhereSQL).empty();
  return LoadItems(
      " SELECT TOP (?) [fCode] ,[fKey] ,[fType] ,[fWaresCode] ,[fTagCode] ,[fTagClassCode] ,         [fCount] "
      ",[fUnitPrice] ,[fMoneySum] ,[fMoneyDisCount] ,[fMoneyCons] ,[fCardMOld] ,         [fCardMCons] ,[fCardMNew] "
      ",[ffktime] ,[fConsTime] ,[fSign] ,[fUpload], [fUpTime], [fResKey]   FROM [T_C_DetailRec] " +
          (has_where ? AWhereSQL : std::string()) + " ",
      TopAndWhere(iTopCount, has_where, params), GPlatLog(), "查询失败", "TDRecss.LoadFromDB",
      [](const db::DataSet& ds, size_t r, TDRecItem& i) {
        i.fCode = ds.AsInteger(r, "fCode");
        i.fKey = ds.AsString(r, "fKey");
        // The 8-bit casts keep only the low byte, so a stored 256 would read as 0; fSign and
        // fUpload narrow the same way.
        i.fType = static_cast<uint8_t>(ds.AsInteger(r, "fType"));
        i.fWaresCode = ds.AsString(r, "fWaresCode");
        i.fTagCode = ds.AsString(r, "fTagCode");
        i.fTagClassCode = static_cast<int>(ds.AsInteger(r, "fTagClassCode"));
        // Counts and amounts are read as Currency, not as floating point.
        i.fCount = ds.AsCurrency(r, "fCount");
        i.fUnitPrice = ds.AsCurrency(r, "fUnitPrice");
        i.fMoneySum = ds.AsCurrency(r, "fMoneySum");
        i.fMoneyDisCount = ds.AsCurrency(r, "fMoneyDisCount");
        i.fMoneyCons = ds.AsCurrency(r, "fMoneyCons");
        i.fCardMOld = ds.AsCurrency(r, "fCardMOld");
        i.fCardMCons = ds.AsCurrency(r, "fCardMCons");
        i.fCardMNew = ds.AsCurrency(r, "fCardMNew");
        i.ffktime = ds.AsInteger(r, "ffktime");
        i.fConsTime = ds.AsDateTime(r, "fConsTime");
        i.fSign = static_cast<uint8_t>(ds.AsInteger(r, "fSign"));
        i.fUpload = static_cast<uint8_t>(ds.AsInteger(r, "fUpload"));
        i.fUpTime = ds.AsDateTime(r, "fUpTime");
        i.fResKey = ds.AsString(r, "fResKey");
        // fGuid is not in the select list; HasField lets the reader skip it when the result has no
        // such column, leaving the field empty.
        if (ds.HasField("fGuid")) i.fGuid = ds.AsString(r, "fGuid");
      });
}

// Same pattern as TDRecss::LoadFromDB, on T_C_TotalRec with its own column list and reader.
bool TTRecss::LoadFromDB(const std::string& AWhereSQL, int iTopCount, const db::Params& params) {
  const bool has_where = !Trim(AWhereSQL).empty();
  return LoadItems(
      " SELECT TOP (?) [fCode] ,[fKey] ,[fPOSCode] ,[fMoneySum] ,[fMoneyDisCount] ,[fMoneyPaid] ,           "
      "[fMoneyCons] ,[fMoneyBack] ,[fPayType] ,[fConsTime] ,[fOperCode] ,[fCardNo] ,           [fCardPhysical] "
      ",[ffktime] ,[fCardMOld] ,[fCardMCons] ,[fCardMNew] ,           [fDetailCount] ,[fSign] ,[fUpload], [fUpTime], "
      "[fResKey], [fBack],[fUpinfo],[fLocalNo],[fRecNo],[fWxCode]  FROM [T_C_TotalRec] " +
          (has_where ? AWhereSQL : std::string()) + " ",
      TopAndWhere(iTopCount, has_where, params), GPlatLog(), "查询失败", "TTRecss.LoadFromDB",
      [](const db::DataSet& ds, size_t r, TTRecItem& i) {
        i.fCode = ds.AsInteger(r, "fCode");
        i.fKey = ds.AsString(r, "fKey");
        i.fPOSCode = ds.AsString(r, "fPOSCode");
        i.fMoneySum = ds.AsCurrency(r, "fMoneySum");
        i.fMoneyDisCount = ds.AsCurrency(r, "fMoneyDisCount");
        i.fMoneyPaid = ds.AsCurrency(r, "fMoneyPaid");
        i.fMoneyCons = ds.AsCurrency(r, "fMoneyCons");
        i.fMoneyBack = ds.AsCurrency(r, "fMoneyBack");
        i.fPayType = static_cast<uint8_t>(ds.AsInteger(r, "fPayType"));
        i.fConsTime = ds.AsDateTime(r, "fConsTime");
        i.fOperCode = static_cast<int>(ds.AsInteger(r, "fOperCode"));
        i.fCardNo = ds.AsString(r, "fCardNo");
        i.fCardPhysical = ds.AsString(r, "fCardPhysical");
        i.ffktime = ds.AsInteger(r, "ffktime");
        i.fCardMOld = ds.AsCurrency(r, "fCardMOld");
        i.fCardMCons = ds.AsCurrency(r, "fCardMCons");
        i.fCardMNew = ds.AsCurrency(r, "fCardMNew");
        // fDetailCount is read as Currency like the amounts, not as an integer.
        i.fDetailCount = ds.AsCurrency(r, "fDetailCount");
        i.fSign = static_cast<uint8_t>(ds.AsInteger(r, "fSign"));
        i.fUpload = static_cast<uint8_t>(ds.AsInteger(r, "fUpload"));
        i.fUpTime = ds.AsDateTime(r, "fUpTime");
        i.fResKey = ds.AsString(r, "fResKey");
        i.fBack = static_cast<int>(ds.AsInteger(r, "fBack"));
        // The column is fUpinfo in the query and fUpInfo in the item.
        i.fUpInfo = ds.AsString(r, "fUpinfo");
        i.fLocalNo = ds.AsString(r, "fLocalNo");
        // The database column fRecNo fills fServerNo.
        i.fServerNo = ds.AsString(r, "fRecNo");
        i.fWxCode = ds.AsString(r, "fWxCode");
      });
}

bool TTRecss::SetUploadDetail(int iRes, const std::string& sCode) {
  // An empty code returns false before any lock or database call.
  if (sCode.empty()) return false;
  Guard g = Lock();
  // getdate() stamps the time with the database's clock. NumberText binds "123" as the integer 123
  // and "12a" as text.
  return Exec(" UPDATE [T_C_TotalRec]    SET [fUploadDetail] = ? , [fUpTimeDetail] = getdate()  WHERE [fCode] = ? ",
              {iRes, NumberText(sCode)});
}

}  // namespace brivel::cache
