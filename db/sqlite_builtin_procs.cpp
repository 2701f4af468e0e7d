// The five stored procedures of the canteen database, for SQLite.
//
// Each body does what the server-side procedure of the same name does in
// db/schema/mysql.sql and mssql.sql, on the tables of sqlite.sql, with the
// same inputs and @Ret values. The pool runs a body inside one IMMEDIATE
// transaction, so the read-then-write steps below need no locks of their own:
// no other writer can come between them.
//
// Date-times are written as the SQLite backend stores them
// ("yyyy-mm-dd hh:nn:ss.zzz", days as "yyyy-mm-dd") from the service clock,
// the same clock that GETDATE() reads in translated statements.
#include <string>
#include <string_view>

#include "base/clock.h"
#include "db/sqlite_procedures.h"

namespace brivel::db {
namespace {

constexpr std::string_view kStampPattern = "yyyy-mm-dd hh:nn:ss.zzz";
constexpr std::string_view kDayPattern = "yyyy-mm-dd";

// A dish code that prices an item without a dish: nothing to book on the board.
constexpr std::string_view kNoDish = "000000";

bool QueryCount(SqliteSession& s, std::string_view sql, const Params& params, int64_t& count, std::string& err) {
  DataSet ds;
  if (!s.Query(sql, params, ds, err)) return false;
  count = ds.Empty() ? 0 : ds.Get(0, 0).AsInteger();
  return true;
}

// SP_SetRFIDLink: @Type 0 stores or replaces the tray's link and books one
// sale of the dish on today's board of that terminal; @Type 1 releases the
// tray. @Ret: "0" stored / released, "1" replaced / nothing to release,
// "2" refused (no tag, or an unknown type).
bool SetRfidLink(SqliteSession& s, const ProcedureInputs& in, std::string& ret, std::string& err) {
  const std::string uid = in.Get("uid").AsString();
  const Value& type = in.Get("type");
  const int64_t kind = type.AsInteger();
  if (uid.empty() || type.IsNull() || (kind != 0 && kind != 1)) {
    ret = "2";
    return true;
  }

  if (kind == 1) {
    if (!s.Exec("DELETE FROM T_B_RfidLink WHERE fUID = ?", {uid}, err)) return false;
    ret = s.Changes() > 0 ? "0" : "1";
    return true;
  }

  const DateTime now = Clock().Now();
  const std::string posid = in.Get("posid").AsString();
  const std::string dish = in.Get("dishid").AsString();

  int64_t had = 0;
  if (!QueryCount(s, "SELECT COUNT(*) FROM T_B_RfidLink WHERE fUID = ?", {uid}, had, err)) return false;
  if (!s.Exec("INSERT INTO T_B_RfidLink (fPOSID, fUID, fDishID, fUnitPrice, fMeasure, fTotalPrice, fDate) "
              "VALUES (?, ?, ?, ?, ?, ?, ?) "
              "ON CONFLICT (fUID) DO UPDATE SET fPOSID = excluded.fPOSID, fDishID = excluded.fDishID, "
              "fUnitPrice = excluded.fUnitPrice, fMeasure = excluded.fMeasure, "
              "fTotalPrice = excluded.fTotalPrice, fDate = excluded.fDate",
              {posid, uid, dish, in.Get("unitprice").AsCurrency(), in.Get("measure").AsCurrency(),
               in.Get("totalprice").AsCurrency(), now.Format(kStampPattern)},
              err))
    return false;

  if (!dish.empty() && dish != kNoDish) {
    if (!s.Exec("INSERT INTO T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Sale, fCount_Surplus) "
                "VALUES (?, ?, ?, 1, -1) "
                "ON CONFLICT (fDate, fPOSID, fDishID) DO UPDATE SET fCount_Sale = fCount_Sale + 1, "
                "fCount_Surplus = fCount_Surplus - 1",
                {now.Format(kDayPattern), posid, dish}, err))
      return false;
  }
  ret = had > 0 ? "1" : "0";
  return true;
}

// UP_NewOrderID: the next number of the series @Key, from 1.
bool NewOrderId(SqliteSession& s, const ProcedureInputs& in, std::string& ret, std::string& err) {
  const std::string key = in.Get("key").AsString();
  if (!s.Exec("INSERT INTO T_B_OrderSeq (fKey, fValue) VALUES (?, 1) "
              "ON CONFLICT (fKey) DO UPDATE SET fValue = fValue + 1",
              {key}, err))
    return false;
  int64_t value = 0;
  if (!QueryCount(s, "SELECT fValue FROM T_B_OrderSeq WHERE fKey = ?", {key}, value, err)) return false;
  ret = std::to_string(value);
  return true;
}

// The orders UP_Order_DoRecord moves: from days before today, no longer open,
// payment and lines reported, no face payment still waiting for its upload.
// Its one marker is today ("yyyy-mm-dd").
constexpr std::string_view kFinishedOrders =
    "SELECT O.orderid FROM t_s_order_active O "
    "WHERE O.createtime < ? AND O.sign <> 0 AND O.sign_pay <> 0 AND O.sign_detail <> 0 "
    "AND NOT EXISTS (SELECT 1 FROM t_s_order_pay P "
    "WHERE P.orderid = O.orderid AND P.paymenttype = 98 AND P.upload = 0)";

std::string Finished(std::string_view head) {
  std::string sql(head);
  sql += " WHERE orderid IN (";
  sql += kFinishedOrders;
  sql += ')';
  return sql;
}

// UP_Order_DoRecord: moves the finished orders of earlier days, with their
// lines and payments, to the history tables. @Ret "0".
bool OrderDoRecord(SqliteSession& s, const ProcedureInputs&, std::string& ret, std::string& err) {
  const Params today{Clock().Now().Format(kDayPattern)};
  // Lines and payments go first: the order rows are what selects them. The
  // selection stays the same throughout, since only finished orders and
  // their own rows are touched.
  const std::string statements[] = {
      Finished("INSERT INTO t_s_order_detail_his (detailid, orderid, posid, warescode, uuid, amount, unitprice, "
               "moneysum, moneydiscount, moneycons, inputmethod, inputinfo, upcount, upload, uptime, remarks) "
               "SELECT detailid, orderid, posid, warescode, uuid, amount, unitprice, moneysum, moneydiscount, "
               "moneycons, inputmethod, inputinfo, upcount, upload, uptime, remarks FROM t_s_order_detail"),
      Finished("INSERT INTO t_s_order_pay_his (payid, orderid, posid, paymentmethod, paymenttype, userid, "
               "offline, paytime, moneypaid, moneycons, moneyback, upload, uptime, recno, remarks, upcount) "
               "SELECT payid, orderid, posid, paymentmethod, paymenttype, userid, offline, paytime, moneypaid, "
               "moneycons, moneyback, upload, uptime, recno, remarks, upcount FROM t_s_order_pay"),
      Finished("INSERT INTO t_s_order_active_his (orderid, cid, createtime, endtime, mealid, recordcount, "
               "moneysum, moneydiscount, moneycons, sign, valid, sign_pay, sign_detail, remarks) "
               "SELECT orderid, cid, createtime, endtime, mealid, recordcount, moneysum, moneydiscount, "
               "moneycons, sign, valid, sign_pay, sign_detail, remarks FROM t_s_order_active"),
      Finished("DELETE FROM t_s_order_detail"),
      Finished("DELETE FROM t_s_order_pay"),
      Finished("DELETE FROM t_s_order_active"),
  };
  for (const std::string& sql : statements) {
    if (!s.Exec(sql, today, err)) return false;
  }
  ret = "0";
  return true;
}

// UP_InsEvent / UP_InsAlert: the record as the terminal sent it. @Ret "0".
bool InsertRecord(std::string_view sql, SqliteSession& s, const ProcedureInputs& in, std::string& ret,
                  std::string& err) {
  if (!s.Exec(sql,
              {in.Get("eventid").AsString(), in.Get("posid").AsString(), in.Get("tag").AsString(),
               in.Get("weight").AsString(), Clock().Now().Format(kStampPattern)},
              err))
    return false;
  ret = "0";
  return true;
}

}  // namespace

void RegisterBuiltinSqliteProcedures() {
  RegisterSqliteProcedure({"SP_SetRFIDLink",
                           {"@POSID", "@UID", "@DishID", "@UnitPrice", "@Measure", "@TotalPrice", "@Type"},
                           true,
                           SetRfidLink});
  RegisterSqliteProcedure({"UP_NewOrderID", {"@Key"}, true, NewOrderId});
  RegisterSqliteProcedure({"UP_Order_DoRecord", {}, true, OrderDoRecord});
  RegisterSqliteProcedure(
      {"UP_InsEvent",
       {"@Eventid", "@posid", "@tag", "@weight"},
       true,
       [](SqliteSession& s, const ProcedureInputs& in, std::string& ret, std::string& err) {
         return InsertRecord("INSERT INTO T_C_Event (fEventID, fPOSID, fTag, fWeight, fTime) VALUES (?, ?, ?, ?, ?)", s,
                             in, ret, err);
       }});
  RegisterSqliteProcedure(
      {"UP_InsAlert",
       {"@Eventid", "@posid", "@tag", "@weight"},
       true,
       [](SqliteSession& s, const ProcedureInputs& in, std::string& ret, std::string& err) {
         return InsertRecord("INSERT INTO T_C_Alert (fEventID, fPOSID, fTag, fWeight, fTime) VALUES (?, ?, ?, ?, ?)", s,
                             in, ret, err);
       }});
}

}  // namespace brivel::db
