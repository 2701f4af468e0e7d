// TDRecss and TTRecss: batches of the consumption records — record lines of
// T_C_DetailRec and record totals (sales) of T_C_TotalRec — that the record
// upload reads and marks. Created for one batch and freed afterwards.
//
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <cstdint>
#include <string>

#include "base/currency.h"
#include "base/date_time.h"
#include "cache/item_list.h"
#include "cache/records.h"

namespace brivel::cache {

struct TDRecItem {
  int64_t fCode = 0;
  std::string fKey;
  uint8_t fType = 0;
  std::string fWaresCode;  // dish code
  std::string fTagCode;
  int fTagClassCode = 0;
  Currency fCount, fUnitPrice, fMoneySum, fMoneyDisCount, fMoneyCons, fCardMOld, fCardMCons, fCardMNew;
  int64_t ffktime = 0;
  DateTime fConsTime;
  uint8_t fSign = 0;
  uint8_t fUpload = 0;
  DateTime fUpTime;
  std::string fResKey;
  std::string fGuid;  // read only when the result has the column
};

struct TTRecItem {
  int64_t fCode = 0;
  std::string fKey;
  std::string fPOSCode;
  Currency fMoneySum, fMoneyDisCount, fMoneyPaid, fMoneyCons, fMoneyBack;
  uint8_t fPayType = 0;
  DateTime fConsTime;
  int fOperCode = 0;
  std::string fCardNo;
  std::string fCardPhysical;
  int64_t ffktime = 0;
  Currency fCardMOld, fCardMCons, fCardMNew, fDetailCount;
  uint8_t fSign = 0;
  uint8_t fUpload = 0;
  DateTime fUpTime;
  std::string fResKey;
  int fBack = 0;
  std::string fUpInfo;
  std::string fLocalNo;
  std::string fServerNo;  // column fRecNo
  std::string fWxCode;
  std::string ftableno;    // not filled
  std::string ftablename;  // not filled
};

class TDRecss : public ItemList<TDRecItem> {
 public:
  // At most `iTopCount` lines; `AWhereSQL` a WHERE clause with "?" markers
  // for `params`, or empty.
  bool LoadFromDB(const std::string& AWhereSQL, int iTopCount, const db::Params& params = {});
};

class TTRecss : public ItemList<TTRecItem> {
 public:
  // At most `iTopCount` sales; `AWhereSQL` as for TDRecss.
  bool LoadFromDB(const std::string& AWhereSQL, int iTopCount, const db::Params& params = {});
  // Marks the sale's detail upload state `iRes` at the database's now.
  // False for an empty code.
  bool SetUploadDetail(int iRes, const std::string& sCode);

  TMaxItem FMaxItem;
};

}  // namespace brivel::cache
