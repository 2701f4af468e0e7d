// TMaxItem: named values in T_B_MAXID. TRecords: terminal events and alerts
// written through the stored procedures UP_InsEvent and UP_InsAlert.
//
// Neither keeps items in memory. Thread safety: every operation takes the
// object's lock for its whole duration, including the database call.
#pragma once

#include <string>
#include <string_view>

#include "cache/obj_base.h"

namespace brivel::cache {

class TMaxItem : public TObjBase {
 public:
  // Runs the select of T_B_MAXID into DataSet; `AWhereSQL` is a WHERE clause
  // with "?" markers for `params` (empty: every row).
  bool LoadFromDB(std::string_view AWhereSQL = {}, const db::Params& params = {});
  // The value of `AParamName`; false when there is no row with that exact key.
  bool SelectValue(const std::string& AParamName, std::string& AParamValue);
  bool InsertValue(const std::string& AParamName, const std::string& AParamValue);
  bool UpdateValue(const std::string& AParamName, const std::string& AParamValue);

  void Clear() override;
};

class TRecords : public TObjBase {
 public:
  // True only when the procedure ran and returned @Ret "0".
  bool RecordEvent(const std::string& posid, const std::string& eventid, const std::string& tag,
                   const std::string& weight);
  bool RecordAlert(const std::string& posid, const std::string& eventid, const std::string& tag,
                   const std::string& weight);

  void Clear() override {}

 private:
  bool Record(std::string_view sp, const std::string& posid, const std::string& eventid, const std::string& tag,
              const std::string& weight);
};

}  // namespace brivel::cache
