// Every statement text of the caches, translated for the backend and run on a
// database built from the schema scripts: proves that each statement reads
// and that the schema holds every table and column the statements name.
//
// The texts are the caches' statements in the form the service writes them
// (SQL Server dialect, "?" for each value). Date-times travel as text, as the
// caches format them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "db/dialect.h"
#include "db/testing/schema_testing.h"

namespace brivel::db {
namespace {

using testing::ContractBackend;
using testing::ContractDatabase;

Value T(const char* text) { return Value(text); }
Value I(int v) { return Value(v); }
Value M(double v) { return Value(Currency::FromDouble(v)); }
Value F(double v) { return Value(v); }

// kQuery reads into a DataSet and kExec runs a statement without rows; kJson uses the SQLQuery
// overload that returns text, and a case of that form passes only when the returned text is not
// empty.
enum Form { kQuery, kExec, kJson };

// One statement as a cache issues it: name labels the trace on failure, sql is the text in the
// service's own dialect, and params are bound in order to the "?" markers, so their count must
// equal the number of markers.
struct StatementCase {
  const char* name;
  Form form;
  const char* sql;
  // Values go to the markers left to right; a case with no markers has an empty list.
  Params params;
};

// In table order: rows are inserted before the statements that read, change
// and empty them.
const std::vector<StatementCase>& Statements() {
  // Built once on first call and shared by every test that reads it. The order is the one the
  // comment above gives: for example T_B_MAXID gets its LastRecCode row before the select that
  // filters on it and the update that changes it, and the TRUNCATE and DELETE cases sit at the end
  // so every read has run before its table is emptied.
  static const std::vector<StatementCase> cases = {
      {"TMaxItem.InsertValue",
       kExec,
       " INSERT INTO [T_B_MAXID]        ([fKey] ,[fValue]) VALUES        (? ,?) ",
       {T("LastRecCode"), T("120")}},
      {"TMaxItem.LoadFromDB", kQuery, " SELECT [fCode] ,[fKey] ,[fValue] FROM [T_B_MAXID]  ", {}},
      {"TMaxItem.SelectValue",
       kQuery,
       " SELECT [fCode] ,[fKey] ,[fValue] FROM [T_B_MAXID]  where [fKey] = ?  ",
       {T("LastRecCode")}},
      {"TMaxItem.UpdateValue",
       kExec,
       " UPDATE [T_B_MAXID]     SET [fValue] = ?   WHERE [fKey] = ? ",
       {T("121"), T("LastRecCode")}},
      {"TDishes.InsertItemToDB",
       kExec,
       "INSERT INTO [T_B_Dish]([fDishID], [fDishName], [fDishUnit], [fDishPrice], [fBarCode],"
       " [fSimpleCode], [fFClassID], [fCClassID], [fFClassName], [fCClassName], [fRemark],"
       " [fguid], [fpicture], [fLocal]) VALUES(?, ?, ?, ?, ?, ?,  ?, ?, ?, ?, ?,?,?, 0)",
       {T("100199"), T("黄焖鸡"), T("千克"), M(52.0), T("6900000100199"), T("HMJ"), T("01"), T("0101"), T("热菜"),
        T("荤菜"), T(""), T("5f1d7a00-0000-4000-8000-000000100199"), T("https://img.example.cn/dish/100199.jpg")}},
      {"TDishes.LoadFromDB / TDBBaseInfo.LoadJson_Dish", kJson, "SELECT * FROM T_B_Dish ORDER BY fDishID", {}},
      {"TClassDishs.insertItemToDB",
       kExec,
       "INSERT INTO [T_B_DISH_CLASS]([fclassID],[fclassname],[fclasslevel],[ffaCode])"
       " values(?,?,?,?)",
       {T("0101"), T("荤菜"), I(1), T("01")}},
      {"TNuDishs.InsertItemToDB",
       kExec,
       "INSERT INTO"
       " [T_B_DISH_Nut]([fDishID],[fType],[fClairol],[fProtein],[fCarbohydrate],[fFat],[fna],[fca]"
       ",[fJson]) values(?,?,?,?,?,?,?,?,?)",
       {T("100199"), I(0), M(168.0), M(15.2), M(6.1), M(9.3), M(540.0), M(18.0),
        T(R"([{"name":"能量","num":168},{"name":"膳食纤维","num":0.9}])")}},
      {"TNuDishs.LoadFromDB", kQuery, "select * from T_B_DISH_Nut", {}},
      {"TMeals.LoadFromDB / TDBBaseInfo.LoadJson_MealSet",
       kJson,
       " SELECT [fMeal_Id] ,[fMeal_Name] ,[fBegin_Time] ,[fEnd_Time] FROM [T_B_MealSet]  order by"
       " fMeal_Id",
       {}},
      {"TMeals.InsertItemToDB",
       kExec,
       " insert into [T_B_MealSet] (fMeal_Id, fMeal_Name, fBegin_Time, fEnd_Time, fLimitBc)"
       " values (?, ?, ?, ?, ?) ",
       {T("4"), T("夜宵"), T("1900-01-01 21:00:00"), T("1900-01-01 23:00:00"), I(0)}},
      {"TMeals.UpdateItemToDB",
       kExec,
       " update T_B_MealSet set fMeal_Name=?,  fBegin_Time=?, fEnd_Time=?, fLimitBc=? where "
       " fMeal_Id=? ",
       {T("夜宵"), T("1900-01-01 20:30:00"), T("1900-01-01 23:30:00"), I(0), T("4")}},
      {"TArrangeDishs.InsertItemToDB",
       kExec,
       "INSERT INTO [T_B_Dish_AR]([fDishID], [fMealCode],[fDishShow], [fDefRank],[fDeviceCode])"
       " VALUES(?, ? ,? ,?,? )",
       {T("100199"), T("3_2"), I(0), I(2), T("101")}},
      {"TArrangeDishs.LoadFromDB / TDBBaseInfo.LoadJson_DishArrange",
       kJson,
       "SELECT * FROM [T_B_Dish_AR] order by [fDefRank]",
       {}},
      {"TArrangeDishs.DeleteAllByWeekDayMulti",
       kExec,
       "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? and fDeviceCode = 0 ",
       {T("3")}},
      {"TArrangeDishs.DeleteAllByWeekDaySingle",
       kExec,
       "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? and fDeviceCode <> 0 ",
       {T("4")}},
      {"TArrangeDishs.DeleteAllByWeekDay", kExec, "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? ", {T("5")}},
      {"TDBBaseInfo.LoadJson_DishDefault",
       kJson,
       " SELECT [fCode] ,[fMealCode] ,[fWaresCode] ,[fNo] FROM [T_B_DefaultWares]  order by fNo",
       {}},
      {"TMachines.InsertItemToDB (registration)",
       kExec,
       " INSERT INTO [T_B_DeviceDentified]([fSnNum],[FType],[FPosid], [FMatchId]) values(?,?,?,?) ",
       {T("0C1A2B3C0010"), I(1), T("10"), T("110")}},
      {"TMachines.InsertItemToDB (match)",
       kExec,
       " INSERT INTO T_B_Match ([FMatchID],[FGroupID],[FMatchName]) VALUES  (?, ?, ?) ",
       {T("110"), T("2"), T("10号餐台")}},
      {"TMachines.InsertItemToDB (parameters)",
       kExec,
       " insert into T_B_DeviceParameter (FId ,minLoad ,maxLoad ,earlyLoad) values (?, ?, ?, ?) ",
       {T("10"), F(500.0), F(40000.0), F(5000.0)}},
      {"TMachines.UpdateItemToDB",
       kExec,
       " UPDATE [T_B_DeviceDentified] SET [FPosid] = ?,[FType] = ? ,[FMatchId] = ?  WHERE fSnNum"
       " = ?",
       {T("11"), I(1), T("-1"), T("0C1A2B3C0010")}},
      {"TMachines.LoadFromDB", kQuery, " select * from [V_B_PosBinds] order by FGroupCode,FdeviceCode ", {}},
      {"TDevices.LoadFromDB",
       kQuery,
       " SELECT fSN, fPosID, fPosName, fPosType FROM T_B_Pos WHERE fPosType in (0,1) ",
       {}},
      {"TGroups.LoadFromDB", kQuery, "select * from [T_B_Group]  order by FGroupID", {}},
      {"TGroups.InsertToDB",
       kExec,
       "insert into [T_B_Group]([FGroupId],[FGroupName],[FPlatUUID]) values(?,?,?)",
       {I(3), T("三楼自选区"), T("buffet-type-3f")}},
      {"TDBBaseInfo.LoadJson_Tags (links)",
       kQuery,
       " SELECT TBR.*, ISNULL(TBD.fDishName,'') as [fDishName] FROM    (SELECT fUID, fDishID,"
       " fUnitPrice, fMeasure, fTotalPrice  FROM T_B_RfidLink WITH(NOLOCK) WHERE fUID in ( ? , ?"
       " ) ) TBR    LEFT JOIN (select fDishID, fDishName from T_B_Dish with (NOLOCK)) TBD on"
       " TBR.fDishID = TBD.fDishID ",
       {T("E004015000000001"), T("E004015000000002")}},
      {"TDBBaseInfo.LoadJson_Tags (tag classes)",
       kQuery,
       " SELECT Tag.fUID as fUID,         ClassPre.fDishID as fDishID,         TBD.fDishName,    "
       "     TBD.fDishPrice as fUnitPrice,         1.00 as fMeasure,         TBD.fDishPrice as"
       " fTotalPrice  FROM  (SELECT fUID,fClassCode FROM T_B_RfidTag with (NOLOCK) where"
       " fClassCode <> 0 and ( fUID in ( ? , ? ))) Tag  Left join (SELECT fClassCode,fDishID FROM"
       " T_B_RfidTagClassPre with (NOLOCK) WHERE fMealID = ?) ClassPre on Tag.fClassCode ="
       " ClassPre.fClassCode  Left join (select fDishID,fDishName,fDishPrice from T_B_Dish with"
       " (NOLOCK)) TBD ON ClassPre.fDishID = TBD.fDishID ",
       {T("E004015000000181"), T("E004015000000002"), T("2")}},
      {"TRFIDs.LoadFromDB", kQuery, "SELECT * FROM [T_B_RfidTag] ", {}},
      {"TRFIDs.LoadFromDB (listed tags)",
       kQuery,
       "SELECT * FROM [T_B_RfidTag]  WHERE  fUID = ?  or  fUID = ? ",
       {T("E004015000000001"), T("E004015000000002")}},
      {"TtagClasss.LoadFromDB",
       kQuery,
       " SELECT [fCode] ,[fName] ,[fUse],[fPopCode],[fWeight]  FROM [T_B_RfidTagClass]"
       " WITH(NOLOCK) ",
       {}},
      {"TtagClassPres.InsOrUpdateToDB (insert)",
       kExec,
       " INSERT INTO [T_B_RfidTagClassPre] ([fClassCode] ,[fMealID] ,[fDishID] ) VALUES (?, ?, ?) ",
       {I(3), T("1"), T("400105")}},
      {"TtagClassPres.LoadFromDB",
       kQuery,
       " SELECT [fCode] ,[fClassCode] ,[fMealID] ,[fDishID]  FROM [T_B_RfidTagClassPre]  ",
       {}},
      {"TtagClassPres.InsOrUpdateToDB (update)",
       kExec,
       " UPDATE [T_B_RfidTagClassPre] SET [fDishID] = ? WHERE fCode = ? ",
       {T("400101"), I(3)}},
      {"TtagClassPres.DelAllUnValidToDB", kExec, " DELETE FROM [T_B_RfidTagClassPre] WHERE fCode = ?  ", {I(3)}},
      {"Tt_s_tag_managers.LoadFromDB", kQuery, "  select  mrid, name, tag  from t_s_tag_manager   ", {}},
      {"Tt_s_user_bases.InsertToDB",
       kExec,
       "  Insert into t_s_user_base (cid, name, sex, employeecode, mobile, iccode, balance,"
       " state, lastupdatetime ) values (?, ?, ?, ?, ?, ?, ?, ?, ? )  ",
       {T("10000006"), T("周杰"), I(1), T("110101199912126789"), T("13800000006"), T("3A7F0006"), M(66.6), I(0),
        T("2024-01-15 11:30:00.000")}},
      {"Tt_s_user_bases.LoadFromDB",
       kQuery,
       "  select  cid, name, sex, employeecode, mobile, iccode, balance,state, lastupdatetime "
       " from t_s_user_base   ",
       {}},
      {"Tt_s_user_bases.UpdateToDB",
       kExec,
       "  update t_s_user_base set name = ?, sex = ?, employeecode = ?, mobile = ?, iccode = ?,"
       " balance = ?, state = ?,  lastupdatetime = ? where cid = ? ",
       {T("周杰"), I(1), T("110101199912126789"), T("13800000006"), T("3A7F0006"), M(60.1), I(0),
        T("2024-01-15 11:31:00.000"), T("10000006")}},
      {"Tt_s_user_actives.InsertToDB",
       kExec,
       "  Insert into t_s_user_active (orderid, cid, tag, posid, recognizemethod, bindingtime,"
       " lasttime ) values (?, ?, ?, ?, ?, ?, ? )  ",
       {T("NO20240115000001123"), T("10000006"), T("E004015000000003"), T("1"), I(5), T("2024-01-15 11:30:00.000"),
        T("2024-01-15 11:30:00.000")}},
      {"Tt_s_user_actives.LoadFromDB",
       kQuery,
       "  select  orderid, cid, tag, posid, recognizemethod, bindingtime, lasttime  from"
       " t_s_user_active   ",
       {}},
      {"Tt_s_user_actives.UpdateToDB",
       kExec,
       "  update t_s_user_active set cid = ?, tag = ?, posid = ?, bindingtime = ?, lasttime = ?"
       " where orderid = ? ",
       {T("10000006"), T("E004015000000003"), T("2"), T("2024-01-15 11:30:00.000"), T("2024-01-15 11:35:00.000"),
        T("NO20240115000001123")}},
      {"Tt_s_user_actives.UpdateLastTime",
       kExec,
       "  update t_s_user_active set lasttime = ? where orderid = ? ",
       {T("2000-01-01 00:00:00"), T("NO20240115000001123")}},
      {"Tt_s_user_actives.DeleteToDB",
       kExec,
       "  delete from t_s_user_active where orderid = ? ",
       {T("NO20240115000001123")}},
      {"Tt_s_order_actives.InsertToDB",
       kExec,
       "  Insert into t_s_order_active (orderid, cid, createtime, endtime, mealid, recordcount,"
       " moneysum, moneydiscount, moneycons, sign,   valid, remarks ) values (?, ?, GETDATE(),"
       " '2000-01-01 00:00:00', ?, ?, ?, ?, ?, ?,   ?, ? )  ",
       {T("NO20240115000001123"), T("10000006"), T("3_2"), I(0), M(0), M(0), M(0), I(0), I(0), T("")}},
      {"Tt_s_order_actives.LoadFromDB",
       kQuery,
       "  select  orderid, cid, createtime, endtime, mealid, recordcount, moneysum,"
       " moneydiscount, moneycons, sign,   valid, sign_pay, sign_detail, remarks  from"
       " t_s_order_active   ",
       {}},
      {"Tt_s_order_actives.LoadFromDB (lines to report, fewest refusals first)",
       kQuery,
       "  select  top (?) orderid, cid, createtime, endtime, mealid, recordcount, moneysum,"
       " moneydiscount, moneycons, sign,   valid, sign_pay, sign_detail, remarks  from"
       " t_s_order_active  where sign = 1 and valid = 1 and sign_pay = 1 and sign_detail = 0 order by "
       "isnull((select max(d.upcount) from t_s_order_detail d where d.orderid = t_s_order_active.orderid), 0), "
       "(select max(d.uptime) from t_s_order_detail d where d.orderid = t_s_order_active.orderid), orderid   ",
       {I(20)}},
      {"Tt_s_order_actives.SetDetailUnreportable",
       kExec,
       " update t_s_order_active set  sign_detail = 2, remarks = ?  where orderid = ? ",
       {T("not reportable: 2 face payments"), T("NO20240115000001123")}},
      {"Tt_s_order_actives.LocateUserHaveCurrMealOrder",
       kQuery,
       "  select  orderid, cid, createtime, endtime, mealid, recordcount, moneysum,"
       " moneydiscount, moneycons, sign,   valid, sign_pay, sign_detail, remarks  from"
       " t_s_order_active  where sign = 1 and cid = ? and moneycons >0.00 and  mealid = ? and"
       " CONVERT(VARCHAR(10), createtime ,120) = ? and Orderid <> ? order by createtime   ",
       {T("10000006"), T("3_2"), T("2024-01-15"), T("NO20240115000002456")}},
      {"Tt_s_order_actives.UpdateToDB",
       kExec,
       "  update t_s_order_active set cid = ?, createtime = ?, endtime = ?, mealid = ?,"
       " recordcount = ?, moneysum = ?, moneydiscount = ?, moneycons = ?, sign = ?,   valid = ?,"
       " remarks = ? where orderid = ? ",
       {T("10000006"), T("2024-01-15 11:30:00.000"), T("2000-01-01 00:00:00.000"), T("3_2"), I(1), M(6.3), M(0), M(0),
        I(0), I(0), T(""), T("NO20240115000001123")}},
      {"Tt_s_order_actives.AddDetail",
       kExec,
       "  update t_s_order_active set recordcount = recordcount + 1, moneysum = moneysum + ?"
       " where orderid = ? ",
       {M(12.5), T("NO20240115000001123")}},
      {"Tt_s_order_actives.EndOrderToDB",
       kExec,
       "  update t_s_order_active set  endtime = GETDATE(), moneydiscount = ?, moneycons = ?,"
       " sign = ?, valid = ?, sign_pay = ?, sign_detail = ?, remarks = ? where orderid = ? ",
       {M(0), M(18.8), I(1), I(1), I(0), I(0), T(""), T("NO20240115000001123")}},
      {"Tt_s_order_actives.EndOrderToDBIf",
       kExec,
       "  update t_s_order_active set  endtime = GETDATE(), moneydiscount = ?, moneycons = ?, sign = ?, valid = "
       "?, sign_pay = ?, sign_detail = ?, remarks = ? where orderid = ? and sign = ? ",
       {M(0), M(18.8), I(1), I(1), I(0), I(0), T(""), T("NO20240115000001123"), I(0)}},
      {"Tt_s_order_actives.UpdateSign (payment)",
       kExec,
       " update t_s_order_active set  sign_pay = 1  where orderid = ? ",
       {T("NO20240115000001123")}},
      {"Tt_s_order_actives.UpdateSign (lines)",
       kExec,
       " update t_s_order_active set  sign_detail = 1  where orderid = ? ",
       {T("NO20240115000001123")}},
      {"Tt_s_order_actives.GetNumber",
       kQuery,
       " SELECT isnull(sum(case [sign]  when  0 then  1 else 0 end ), 0) as count1,  COUNT(*) as"
       " count2 FROM t_s_order_active where mealid = ? ",
       {T("3_2")}},
      {"Tt_s_order_details.InsertToDB",
       kExec,
       "  Insert into t_s_order_detail (detailid, orderid, posid, warescode, uuid, amount,"
       " unitprice, moneysum, moneydiscount, moneycons, inputmethod,   inputinfo, remarks )"
       " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,   ?, ? )  ",
       {T("ND20240115000001456"), T("NO20240115000001123"), T("101"), T("100101"),
        T("5f1d7a00-0000-4000-8000-000000100101"), F(0.35), M(68), M(23.8), M(0), M(23.8), I(1), T("E004015000000003"),
        T("")}},
      {"Tt_s_order_details.LoadFromDB",
       kQuery,
       "  select  detailid, orderid, posid, warescode, uuid, amount, unitprice, moneysum,"
       " moneydiscount, moneycons, inputmethod,   inputinfo, upcount, upload, uptime, remarks "
       " from t_s_order_detail   ",
       {}},
      {"Tt_s_order_details.LoadFromDB (one order)",
       kQuery,
       "  select  detailid, orderid, posid, warescode, uuid, amount, unitprice, moneysum,"
       " moneydiscount, moneycons, inputmethod,   inputinfo, upcount, upload, uptime, remarks "
       " from t_s_order_detail  where orderid = ?   ",
       {T("NO20240115000001123")}},
      {"Tt_s_order_details.Upload",
       kExec,
       "  update t_s_order_detail set upload = ?,  uptime = ?, remarks = ?, upcount = upcount + 1 where orderid = ? ",
       {I(1), T("2024-01-15 12:00:00"), T(""), T("NO20240115000001123")}},
      {"Tt_s_order_details.Upload (not an attempt)",
       kExec,
       "  update t_s_order_detail set upload = ?,  uptime = ?, remarks = ? where orderid = ? ",
       {I(0), T("2024-01-15 12:00:00"), T("waiting for the payment's charge"), T("NO20240115000001123")}},
      {"Tt_s_order_details.DeleteToDB",
       kExec,
       "  delete from t_s_order_detail where detailid = ? ",
       {T("ND20240115000001456")}},
      {"Tt_s_order_pays.InsertToDB",
       kExec,
       "  Insert into t_s_order_pay (payid, orderid, posid, paymentmethod, paymenttype, userid,"
       " offline, paytime, moneypaid, moneycons,   moneyback, upload, uptime, recno, remarks )"
       " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?,   ?, ?, ?, ?, ? )  ",
       {T("PI20240115000001789"), T("NO20240115000001123"), T("DEMO-HUB-01"), I(5), I(98), T("10000006"), I(1),
        T("2024-01-15 12:10:00.000"), M(18.8), M(18.8), M(0), I(0), T("2024-01-15 12:10:00.000"), T(""), T("")}},
      {"Tt_s_order_pays.LoadFromDB",
       kQuery,
       "  select   payid, orderid, posid, paymentmethod, paymenttype, userid, offline, paytime,"
       " moneypaid, moneycons,   moneyback, upload, uptime, recno, remarks  from t_s_order_pay   ",
       {}},
      {"Tt_s_order_pays.LoadFromDB (to charge, with abandoned claims)",
       kQuery,
       "  select  top (?)   payid, orderid, posid, paymentmethod, paymenttype, userid, offline,"
       " paytime, moneypaid, moneycons,   moneyback, upload, uptime, recno, remarks  from"
       " t_s_order_pay  where paymenttype = 98 and (upload = 0 or (upload = 3 and uptime < ?)) order by upcount,"
       " payid   ",
       {I(20), T("2024-01-15 12:08:00.000")}},
      {"Tt_s_order_pays.LoadFromDB (one payment)",
       kQuery,
       "  select  top (?)   payid, orderid, posid, paymentmethod, paymenttype, userid, offline,"
       " paytime, moneypaid, moneycons,   moneyback, upload, uptime, recno, remarks  from"
       " t_s_order_pay  where payid = ?   ",
       {I(1), T("PI20240115000001789")}},
      {"Tt_s_order_pays.BeginCharge",
       kExec,
       " update t_s_order_pay set upload = 3, uptime = ? where payid = ? and (upload = 0 or (upload = 3 and uptime <"
       " ?)) ",
       {T("2024-01-15 12:10:00.000"), T("PI20240115000001789"), T("2024-01-15 12:08:00.000")}},
      {"Tt_s_order_pays.ReleaseCharge",
       kExec,
       " update t_s_order_pay set upload = 0, upcount = upcount + 1, remarks = ? where payid = ? and upload = 3 ",
       {T("code:-1 msg:no answer"), T("PI20240115000001789")}},
      {"Tt_s_order_pays.LoadFromDB (face payment of an order)",
       kQuery,
       "  select  top (?)   payid, orderid, posid, paymentmethod, paymenttype, userid, offline,"
       " paytime, moneypaid, moneycons,   moneyback, upload, uptime, recno, remarks  from"
       " t_s_order_pay  where paymenttype = 98 and orderid = ?   ",
       {I(10), T("NO20240115000001123")}},
      {"Tt_s_order_pays.AlReadySubmitted",
       kExec,
       "  update t_s_order_pay set moneypaid = ?, moneyback = ?, upcount = upcount + 1, upload ="
       " ?, uptime = ?, recno = ?, remarks = ? where payid = ? ",
       {M(18.8), M(0), I(1), T("2024-01-15 12:11:00.000"), T("T2024011512110001"), T("成功"),
        T("PI20240115000001789")}},
      {"Tt_s_order_pays.uploadtimes",
       kExec,
       " update t_s_order_pay set upcount = upcount + 1 where payid = ? ",
       {T("PI20240115000001789")}},
      {"TStocks.LoadFromDB",
       kQuery,
       " select A.fDishID,           A.fposid,           isnull(B.fCount_Total ,0) as"
       " fCount_Total,           isnull(B.fCount_Sale,0) as fCount_Sale,          "
       " isnull(B.fCount_Reset,0) as fCount_Reset,           isnull(B.fCount_Surplus,0) as"
       " fCount_Surplus,           isnull(A.fCount_Surplus,0) - isnull(B.fCount_Surplus,0)    as "
       " fCount_Surplus_Old ,           isnull(B.fCount_Clear,0) as fCount_Clear    from   "
       " (SELECT fDishID,fposid,           SUM(fCount_Surplus) as fCount_Surplus     FROM"
       " T_B_RfidBoard WITH(NOLOCK)     WHERE fDate <= CONVERT(VARCHAR(10),GETDATE(),121)    "
       " Group by fDishID ,fPOSID) A    left join      (SELECT fDishID,fposid,             "
       " SUM(C.fCount_Total) as fCount_Total,              SUM(C.fCount_Sale) as fCount_Sale,    "
       "          SUM(C.fCount_Reset) as fCount_Reset,              SUM(C.fCount_Surplus) as"
       " fCount_Surplus,              SUM(C.fCount_Clear) as fCount_Clear              FROM"
       " T_B_RfidBoard C WITH(NOLOCK)              WHERE fDate ="
       " CONVERT(VARCHAR(10),GETDATE(),121)              Group by fDishID ,fPOSID ) B    on"
       " B.fdishID = A.fDishID and B.fposid = A.fposid ",
       {}},
      {"TStocks.DeleteOverdueBoard",
       kExec,
       " delete from T_B_RfidBoard where fDate < CAST(CAST(dateadd(day,-1,GETDATE()) AS INT) AS"
       " DATETIME) ",
       {}},
      {"TStocks.DeleteOverdueLink",
       kExec,
       " delete from T_B_RfidLink where fDate < CAST(CAST(dateadd(day,-1,GETDATE()) AS INT) AS"
       " DATETIME) ",
       {}},
      {"TDRecss.LoadFromDB",
       kQuery,
       " SELECT TOP (?) [fCode] ,[fKey] ,[fType] ,[fWaresCode] ,[fTagCode] ,[fTagClassCode] ,    "
       "     [fCount] ,[fUnitPrice] ,[fMoneySum] ,[fMoneyDisCount] ,[fMoneyCons] ,[fCardMOld] ,  "
       "       [fCardMCons] ,[fCardMNew] ,[ffktime] ,[fConsTime] ,[fSign] ,[fUpload], [fUpTime],"
       " [fResKey]   FROM [T_C_DetailRec]  where fKey = ?  ",
       {I(20), T("R2024011500001")}},
      {"TTRecss.LoadFromDB",
       kQuery,
       " SELECT TOP (?) [fCode] ,[fKey] ,[fPOSCode] ,[fMoneySum] ,[fMoneyDisCount] ,[fMoneyPaid]"
       " ,           [fMoneyCons] ,[fMoneyBack] ,[fPayType] ,[fConsTime] ,[fOperCode] ,[fCardNo]"
       " ,           [fCardPhysical] ,[ffktime] ,[fCardMOld] ,[fCardMCons] ,[fCardMNew] ,        "
       "   [fDetailCount] ,[fSign] ,[fUpload], [fUpTime], [fResKey],"
       " [fBack],[fUpinfo],[fLocalNo],[fRecNo],[fWxCode]  FROM [T_C_TotalRec]  where fPayType ="
       " 98 and fSign = 1 and fUpload = 1 and fUploadDetail = 0 and fconsTime <="
       " dateadd(minute,-1,GETDATE())  ",
       {I(20)}},
      {"TTRecss.SetUploadDetail",
       kExec,
       " UPDATE [T_C_TotalRec]    SET [fUploadDetail] = ? , [fUpTimeDetail] = getdate()  WHERE"
       " [fCode] = ? ",
       {I(1), T("1")}},
      {"TAuTh.LoadFromDB", kQuery, "select * from T_B_Client", {}},
      {"TAuTh.UpdateItemToDB",
       kExec,
       "Update T_B_Client SET"
       " [FClientCode]=?,[FClientName]=?,[FCharger]=?,[FYXQ]=?,[FToken]=?,[FYXQ2]=?,[FCreate]=?"
       " where [FClientID] = ? ",
       {T("DEMO-BACKOFFICE-0001"), T("演示后台"), T("李工"), T("2099-12-31 23:59:59.000"),
        T("6F9619FF-8B86-D011-B42D-00C04FC964FF"), T("2025-01-15 11:30:00.000"), T("2024-01-01 00:00:00.000"), I(1)}},
      {"TAuTh.insertOptoDB",
       kExec,
       "insert into T_B_LOG (FEvent,Ftype,FMOdule,Fdatetime) values(?,?,?,?)",
       {T("GetNewToken- Code: DEMO-BACKOFFICE-0001 Token : 6F9619FF-8B86-D011-B42D-00C04FC964FF "), T("3"),
        T("httpPost"), T("2024-01-15 11:30:00.000")}},
      {"TDishes.DeleteAll", kExec, " TRUNCATE TABLE T_B_Dish ", {}},
      {"TClassDishs.DeleteAll", kExec, "TRUNCATE TABLE T_B_Dish_CLASS", {}},
      {"TNuDishs.DeleteALL", kExec, "TRUNCATE TABLE T_B_DISH_Nut", {}},
      {"TMeals.DeleteAll", kExec, "TRUNCATE TABLE T_B_MealSet", {}},
      {"TArrangeDishs.DeleteAll", kExec, "TRUNCATE TABLE T_B_Dish_AR", {}},
      {"TMachines.DeleteALL (one type): device entries",
       kExec,
       "DELETE FROM T_B_Match WHERE FMatchID IN (SELECT FMatchId FROM T_B_DeviceDentified WHERE FType = ?)",
       {I(0)}},
      {"TMachines.DeleteALL (one type): parameters",
       kExec,
       "DELETE FROM T_B_DeviceParameter WHERE FId IN (SELECT FPosid FROM T_B_DeviceDentified WHERE FType = ?)",
       {I(0)}},
      {"TMachines.DeleteALL (one type): registrations",
       kExec,
       "DELETE FROM T_B_DeviceDentified WHERE FType = ?",
       {I(0)}},
      {"TMachines.DeleteALL (all): registrations", kExec, "DELETE FROM T_B_DeviceDentified", {}},
      {"TMachines.DeleteALL (all): device entries", kExec, "DELETE FROM T_B_Match", {}},
      {"TMachines.DeleteALL (all): parameters", kExec, "DELETE FROM T_B_DeviceParameter", {}},
      {"upstream fetch: dishes replaced", kExec, "DELETE FROM [T_B_Dish]", {}},
      {"upstream fetch: nutrition replaced", kExec, "DELETE FROM [T_B_DISH_Nut]", {}},
      {"upstream fetch: meals replaced", kExec, "DELETE FROM [T_B_MealSet]", {}},
      {"upstream fetch: arrangement replaced", kExec, "DELETE FROM [T_B_Dish_AR]", {}},
      {"upstream fetch: groups replaced", kExec, "DELETE FROM [T_B_Group]", {}},
      {"TGroups.DeleteAllToDB", kExec, " TRUNCATE TABLE T_B_Group ", {}},
  };
  // The static vector lives to the end of the program, so the reference returned here, and those
  // Statement() hands out, stay valid.
  return cases;
}

// One stored-procedure call: proc is the procedure name, inputs carry their "@" names and values
// as a caller passes them, and ret is the @Ret text the call must produce.
struct ProcedureCase {
  const char* name;
  const char* proc;
  // On the embedded backend the names go through NormalizeParamName before lookup, so "@POSID" and
  // "@posid" in different cases address inputs the same way.
  std::vector<NamedParam> inputs;
  // Compared as text against what SQLExecPro writes into its ret argument.
  const char* ret;
};

// Run top to bottom on one database. The two SP_SetRFIDLink cases use the same UID, the first with
// @Type 0 and the second with @Type 1; the three UP_NewOrderID cases each use a different @Key and
// each expect "1", while every other case expects "0".
const std::vector<ProcedureCase>& Procedures() {
  static const std::vector<ProcedureCase> cases = {
      {"TRFIDLinks.DoInsertAndUPItem",
       "SP_SetRFIDLink",
       {{"@POSID", "101"},
        {"@UID", "E004015000000042"},
        {"@DishID", "100101"},
        {"@UnitPrice", M(68)},
        {"@Measure", M(0.35)},
        {"@TotalPrice", M(23.8)},
        {"@Type", 0}},
       "0"},
      {"TDBBaseInfo.EndTagsDish",
       "SP_SetRFIDLink",
       {{"@POSID", "0"},
        {"@UID", "E004015000000042"},
        {"@DishID", "000000"},
        {"@UnitPrice", M(0)},
        {"@Measure", M(1)},
        {"@TotalPrice", M(0)},
        {"@Type", 1}},
       "0"},
      {"Tt_s_order_actives.GetNewSN", "UP_NewOrderID", {{"@Key", "NO20240115"}}, "1"},
      {"Tt_s_order_details.GetNewSN", "UP_NewOrderID", {{"@Key", "ND20240115"}}, "1"},
      {"Tt_s_order_pays.GetNewPayID", "UP_NewOrderID", {{"@Key", "PI20240115"}}, "1"},
      {"Tt_s_order_actives.DoNextDay", "UP_Order_DoRecord", {}, "0"},
      {"TRecords.RecordEvent",
       "UP_InsEvent",
       {{"@Eventid", "11"}, {"@posid", "3"}, {"@tag", "E004015000000042"}, {"@weight", "0.000"}},
       "0"},
      {"TRecords.RecordAlert",
       "UP_InsAlert",
       {{"@Eventid", "2"}, {"@posid", "3"}, {"@tag", "E004015000000042"}, {"@weight", "0.350"}},
       "0"},
  };
  return cases;
}

// Each test below runs once per backend given to INSTANTIATE_TEST_SUITE_P, and SetUp builds a new
// database for every test, so no test sees rows another left behind.
class StatementsTest : public ::testing::TestWithParam<ContractBackend> {
 protected:
  // A fatal assertion in SetUp stops gtest from running the test body, so the tests never reach a
  // null pool_.
  void SetUp() override {
    // The demo canteen gives the statements rows to work on; it is written
    // for the embedded database only.
    db_ = std::make_unique<ContractDatabase>(GetParam(), GetParam() == ContractBackend::kSqlite);
    // The backend's error text is printed when the database could not be built from the schema
    // scripts.
    ASSERT_TRUE(db_->ok()) << db_->error();
    // Four connections; the batch test later issues four single updates to match this count before
    // checking from another pool.
    pool_ = db_->MakePool(4);
    // The observer keeps only the newest message and ignores the level, so last_error_ holds
    // whatever the pool logged last; each test clears it before a case so a failure prints that
    // case's message only.
    GSQLPoolLog().SetObserver([this](int, std::string_view msg) { last_error_ = std::string(msg); });
  }
  // The observer captures this, and the log outlives the fixture, so it must be detached before
  // the fixture is destroyed.
  void TearDown() override { GSQLPoolLog().SetObserver(nullptr); }

  // The text the backend receives, for the failure message.
  std::string Translated(const char* sql) const {
    // MariaDB is given the MySQL dialect; any backend other than SQLite takes that branch.
    const SqlDialect d = GetParam() == ContractBackend::kSqlite ? SqlDialect::kSqlite : SqlDialect::kMysql;
    // TranslateSql may split one text into several statements; each is written on its own line
    // ending with ";".
    std::string out;
    for (const auto& st : TranslateSql(sql, d).statements) out += st.text + ";\n";
    return out;
  }

  // Members are destroyed in reverse order of declaration, so pool_ goes before the database it
  // was made from.
  std::unique_ptr<ContractDatabase> db_;
  std::unique_ptr<TSQLConnPool> pool_;
  // Filled by the log observer installed in SetUp.
  std::string last_error_;
};

// Every case runs even after one fails, because EXPECT_TRUE is not fatal, so one run lists every
// statement the backend rejects; the later cases do not depend on an earlier case having succeeded
// except through the rows it inserted.
TEST_P(StatementsTest, EveryStatementRuns) {
  for (const StatementCase& c : Statements()) {
    // The case name appears in every failure message raised inside this iteration.
    SCOPED_TRACE(c.name);
    // Cleared so a message from an earlier case is not shown as this case's error.
    last_error_.clear();
    bool ok = false;
    switch (c.form) {
      // The rows are discarded; only the success of the read is checked.
      case kQuery: {
        DataSet ds;
        ok = pool_->SQLQuery(c.sql, c.params, ds, false);
        break;
      }
      case kExec:
        ok = pool_->SQLExec(c.sql, c.params, false);
        break;
      case kJson:
        // The string overload reports failure by an empty result, so success here means the text
        // came back non-empty.
        ok = !pool_->SQLQuery(c.sql, c.params, false, 0, 0).empty();
        break;
    }
    // The message shows both the pool's logged error and the text the backend actually received
    // after translation.
    EXPECT_TRUE(ok) << last_error_ << "\nas run:\n" << Translated(c.sql);
  }
}

// On SQLite the pool runs the registered C++ bodies; on MariaDB it calls the procedures the schema
// scripts create. Both must accept the same inputs and give the same @Ret.
TEST_P(StatementsTest, EveryProcedureAnswers) {
  for (const ProcedureCase& c : Procedures()) {
    SCOPED_TRACE(c.name);
    last_error_.clear();
    std::string ret;
    // A false return is a call failure; a refused request would still return true with a different
    // @Ret, which the next check catches.
    EXPECT_TRUE(pool_->SQLExecPro(c.proc, c.inputs, ret, true, false)) << last_error_;
    // ret starts empty each iteration, so a call that never sets it fails this comparison.
    EXPECT_EQ(ret, c.ret);
  }
}

// The rows the statements read come back with the columns the caches read
// by name.
TEST_P(StatementsTest, ReadsSeeTheColumnsTheCachesRead) {
  // Each read lists the columns a cache takes from the result by name; some of them, such as
  // fKeyID, are never written by the statements above and must come from the schema itself.
  struct Read {
    const char* sql;
    std::vector<const char*> columns;
  } reads[] = {
      {"SELECT * FROM T_B_Dish ORDER BY fDishID",
       {"fKeyID", "fDishID", "fDishName", "fDishUnit", "fDishPrice", "fBarCode", "fSimpleCode", "ffclassID",
        "fcclassID", "ffclassName", "fcclassName", "fRemark", "fpicture", "fGuid"}},
      {"select * from T_B_DISH_Nut",
       {"fKeyID", "fDishID", "fClairol", "fProtein", "fCarbohydrate", "fFat", "fna", "fca", "fJson"}},
      {"SELECT * FROM [T_B_Dish_AR] order by [fDefRank]",
       {"fKeyID", "fDishID", "fMealCode", "fDeviceCode", "fDishShow", "fDefRank"}},
      {" select * from [V_B_PosBinds] order by FGroupCode,FdeviceCode ",
       {"fsnNum", "fposid", "fdeviceCode", "fdeviceName", "fGroupCode", "fGroupName", "FType", "minLoad", "maxLoad",
        "earlyLoad"}},
      {"select * from [T_B_Group]  order by FGroupID", {"fGroupID", "fGroupName", "fPlatUUID"}},
      {"SELECT * FROM [T_B_RfidTag] ", {"fKeyID", "fUID", "fClassCode"}},
      {"select * from T_B_Client",
       {"FClientID", "FClientCode", "FClientName", "FCharger", "FYXQ", "FToken", "FYXQ2", "FCreate", "FGroupID"}},
  };
  // A failed query ends the whole test through ASSERT_TRUE, since checking fields of an empty
  // DataSet would only add noise.
  for (const Read& r : reads) {
    SCOPED_TRACE(r.sql);
    DataSet ds;
    ASSERT_TRUE(pool_->SQLQuery(r.sql, {}, ds, false)) << last_error_;
    // Each missing column is reported separately, named in the failure message.
    for (const char* column : r.columns) EXPECT_TRUE(ds.HasField(column)) << column;
  }
}

// A batch applies whole or not at all; a statement that fails at run time
// (a NOT NULL column given null) undoes the ones before it.
TEST_P(StatementsTest, BatchAppliesWholeOrNotAtAll) {
  // Snapshot of the fValue column for every batch% key in key order; it is taken after each batch
  // to show whether anything changed. A failed query here yields an empty list, which then fails
  // the comparison.
  const auto values = [&] {
    std::vector<std::string> out;
    DataSet ds;
    EXPECT_TRUE(pool_->SQLQuery("SELECT fValue FROM T_B_MAXID WHERE fKey LIKE 'batch%' ORDER BY fKey", {}, ds, false));
    for (size_t i = 0; i < ds.RecordCount(); ++i) out.push_back(ds.AsString(i, "fValue"));
    return out;
  };
  // Two markers: the key and the value.
  const char* kInsert = "INSERT INTO [T_B_MAXID] ([fKey], [fValue]) VALUES (?, ?)";
  // Removes leftovers and inserts batch1 = "a" and batch2 = "b"; the later checks compare against
  // this state, so a failure here stops the test.
  ASSERT_TRUE(pool_->SQLExecBatch({{"DELETE FROM T_B_MAXID WHERE fKey LIKE 'batch%'", {}},
                                   {kInsert, {T("batch1"), T("a")}},
                                   {kInsert, {T("batch2"), T("b")}}},
                                  false))
      << last_error_;
  EXPECT_EQ(values(), (std::vector<std::string>{"a", "b"}));

  // Each failing batch starts with a statement that would succeed and change the rows, then fails:
  // a null key, a table that does not exist, and an insert given one value for two markers.
  // Without a rollback the first case would leave ["x", "x"] and the other two an empty list.
  struct Case {
    const char* name;
    std::vector<BatchStatement> batch;
  } failing[] = {
      {"null key", {{"UPDATE T_B_MAXID SET fValue = 'x' WHERE fKey LIKE 'batch%'", {}}, {kInsert, {Value(), T("c")}}}},
      {"unknown table", {{"DELETE FROM T_B_MAXID WHERE fKey LIKE 'batch%'", {}}, {"DELETE FROM T_B_NOSUCH", {}}}},
      {"parameter count", {{"DELETE FROM T_B_MAXID WHERE fKey LIKE 'batch%'", {}}, {kInsert, {T("batch3")}}}},
  };
  // Every failing case must leave the rows exactly as the first batch made them.
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    last_error_.clear();
    EXPECT_FALSE(pool_->SQLExecBatch(c.batch, false));
    // The failure must also be logged with the batch prefix, so a silent false is not enough.
    EXPECT_NE(last_error_.find("SQLExecBatch Err"), std::string::npos) << last_error_;
    EXPECT_EQ(values(), (std::vector<std::string>{"a", "b"}));
  }
  // No connection was left inside a transaction: single statements commit.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(pool_->SQLExec("UPDATE T_B_MAXID SET fValue = 'z' WHERE fKey = 'batch2'", {}, false));
  // If a failed batch had left one of the four connections inside an open transaction, the update
  // run on it would stay uncommitted and this separate one-connection pool would still read "b".
  auto other = db_->MakePool(1);
  DataSet ds;
  ASSERT_TRUE(other->SQLQuery("SELECT fValue FROM T_B_MAXID WHERE fKey = 'batch2'", {}, ds, false));
  // Exactly one row for batch2 proves no failed insert slipped through.
  ASSERT_EQ(ds.RecordCount(), 1u);
  EXPECT_EQ(ds.AsString(0, "fValue"), "z");
  // An empty batch has nothing to apply and counts as success.
  EXPECT_TRUE(pool_->SQLExecBatch({}, false));
}

// The rows a statement changed: an update guarded by the old value is a
// compare-and-set whose loser sees 0.
TEST_P(StatementsTest, ExecReportsTheRowsItChanged) {
  // Removes any cas rows first so the counts below start from none.
  ASSERT_TRUE(pool_->SQLExec("DELETE FROM T_B_MAXID WHERE fKey LIKE 'cas%'", {}, false));
  // Worked trace: the two inserts each change 1 row; the guarded update of cas1 from '0' changes
  // 1; repeating it finds fValue already '1' and changes 0, the loser of a compare-and-set; the
  // unguarded update changes both rows, 2; a SELECT reports 0; the delete removes 2.
  struct Step {
    const char* sql;
    Params params;
    int64_t changed;
  } steps[] = {
      {"INSERT INTO T_B_MAXID (fKey, fValue) VALUES (?, '0')", {T("cas1")}, 1},
      {"INSERT INTO T_B_MAXID (fKey, fValue) VALUES (?, '0')", {T("cas2")}, 1},
      {"UPDATE T_B_MAXID SET fValue = '1' WHERE fKey = ? AND fValue = '0'", {T("cas1")}, 1},
      {"UPDATE T_B_MAXID SET fValue = '1' WHERE fKey = ? AND fValue = '0'", {T("cas1")}, 0},
      {"UPDATE T_B_MAXID SET fValue = '2' WHERE fKey LIKE 'cas%'", {}, 2},
      {"SELECT fValue FROM T_B_MAXID WHERE fKey LIKE 'cas%'", {}, 0},
      {"DELETE FROM T_B_MAXID WHERE fKey LIKE 'cas%'", {}, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sql);
    // The sentinel -5 shows that every call writes the count, a SELECT included, rather than
    // leaving the variable untouched.
    int64_t changed = -5;
    // The changed-row count comes back through the fourth argument.
    ASSERT_TRUE(pool_->SQLExec(s.sql, s.params, false, changed)) << last_error_;
    EXPECT_EQ(changed, s.changed);
  }
  int64_t changed = -5;
  EXPECT_FALSE(pool_->SQLExec("UPDATE T_B_NOSUCH SET x = 1", {}, false, changed));
  // A failed statement still writes 0, so a caller never reads a stale count from an earlier call.
  EXPECT_EQ(changed, 0);
}

// Finds a case of the statement table by its exact name so a test can reuse the text the caches
// send.
const StatementCase& Statement(std::string_view name) {
  for (const StatementCase& c : Statements()) {
    if (c.name == name) return c;
  }
  // Non-fatal so the test goes on; the returned case has an empty text.
  ADD_FAILURE() << "no statement " << name;
  // A static empty case keeps the returned reference valid after this function returns.
  static const StatementCase kNone{"", kQuery, "", {}};
  return kNone;
}

// The embedded database keeps the stock board's day as "yyyy-mm-dd" and a
// link's time as "yyyy-mm-dd hh:nn:ss.zzz"; the stock query and the two
// purges, translated, must read both the way the servers read their
// date-time columns.
TEST(StockBoardTest, TheStockQueryAndThePurgesReadTheStoredDays) {
  // The clock starts at 11:00; the results below hold only if the translated GETDATE() reads this
  // clock.
  ManualClock clock(DateTime::Encode(2024, 1, 15, 11, 0));
  // Installs the manual clock for the rest of this test and restores the previous one when it goes
  // out of scope.
  ScopedClock scoped(clock);
  // Embedded backend only, since the comment above is about how it stores these columns.
  ContractDatabase db(ContractBackend::kSqlite);
  ASSERT_TRUE(db.ok()) << db.error();
  auto pool = db.MakePool(2);

  // Four board rows: pos 101 has the same dish two days back, yesterday and today, and pos 102 has
  // a dish only yesterday.
  struct BoardRow {
    const char* day;
    const char* posid;
    const char* dish;
    int total, sale, surplus;
  } board[] = {
      {"2024-01-13", "101", "100101", 40, 38, 2},
      {"2024-01-14", "101", "100101", 40, 35, 5},
      {"2024-01-15", "101", "100101", 60, 10, 50},
      {"2024-01-14", "102", "100102", 30, 27, 3},
  };
  for (const BoardRow& r : board) {
    ASSERT_TRUE(
        pool->SQLExec("INSERT INTO T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Total, fCount_Sale, "
                      "fCount_Surplus) VALUES (?, ?, ?, ?, ?, ?)",
                      {r.day, r.posid, r.dish, r.total, r.sale, r.surplus}, false));
  }
  // Link times two days back, yesterday morning, the last millisecond of yesterday, and this
  // morning, so the purge boundary falls between E3 and E4.
  const char* links[][2] = {{"E1", "2024-01-13 12:00:00.000"},
                            {"E2", "2024-01-14 10:00:00.000"},
                            {"E3", "2024-01-14 23:59:59.999"},
                            {"E4", "2024-01-15 08:00:00.000"}};
  for (const auto& l : links) {
    ASSERT_TRUE(pool->SQLExec("INSERT INTO T_B_RfidLink (fPOSID, fUID, fDishID, fDate) VALUES ('101', ?, '100101', ?)",
                              {l[0], l[1]}, false));
  }

  // Runs the exact stock text the caches send, not a copy written for this test.
  const StatementCase& stock = Statement("TStocks.LoadFromDB");
  DataSet ds;
  ASSERT_TRUE(pool->SQLQuery(stock.sql, {}, ds, false));
  struct StockRow {
    const char* posid;
    const char* dish;
    int total, sale, surplus, old_surplus;
  } expected[] = {{"101", "100101", 60, 10, 50, 7}, {"102", "100102", 0, 0, 0, 3}};
  // One row per dish and pos pair that has any board row up to today; today's counts are joined in
  // and may be missing.
  ASSERT_EQ(ds.RecordCount(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].posid);
    // The query has no ORDER BY, so the row for each expected pos is found by looking at the first
    // row's fposid.
    const size_t row = ds.AsString(0, "fposid") == expected[i].posid ? 0 : 1;
    EXPECT_EQ(ds.AsString(row, "fDishID"), expected[i].dish);
    EXPECT_EQ(ds.AsInteger(row, "fCount_Total"), expected[i].total);
    EXPECT_EQ(ds.AsInteger(row, "fCount_Sale"), expected[i].sale);
    EXPECT_EQ(ds.AsInteger(row, "fCount_Surplus"), expected[i].surplus);
    // The derived column checks that the subtraction of today's surplus from the running total
    // survives translation.
    EXPECT_EQ(ds.AsInteger(row, "fCount_Surplus_Old"), expected[i].old_surplus);
  }

  // Before noon the purges keep yesterday; from noon on, today only.
  const auto remaining = [&](const char* sql, bool days) {
    std::set<std::string> out;
    DataSet rows;
    EXPECT_TRUE(pool->SQLQuery(sql, {}, rows, false));
    for (size_t i = 0; i < rows.RecordCount(); ++i) {
      const Value& v = rows.Get(i, 0);
      // Links are compared by fUID, which is text already.
      out.insert(days ? v.AsDateTime().Format("yyyy-mm-dd") : v.AsString());
    }
    return out;
  };
  // At 11:00 a day back is yesterday 11:00, which the CAST to INT rounds down to yesterday's
  // midnight, so only rows from two days back go. At 13:00 a day back is yesterday 13:00, which
  // rounds up to today's midnight, so yesterday's rows go too, E3 at 23:59:59.999 included.
  struct Purge {
    int hour;
    std::set<std::string> days, uids;
  } purges[] = {{11, {"2024-01-14", "2024-01-15"}, {"E2", "E3", "E4"}}, {13, {"2024-01-15"}, {"E4"}}};
  // The two purges run in order on the same rows, so the 13:00 step starts from what the 11:00
  // step left.
  for (const Purge& p : purges) {
    SCOPED_TRACE(p.hour);
    // Only the hour moves; GETDATE() in both purge texts follows the clock from this call on.
    clock.Set(DateTime::Encode(2024, 1, 15, p.hour, 0));
    // Board and link purges use the same cutoff expression, so both sets shrink at the same
    // boundary.
    ASSERT_TRUE(pool->SQLExec(Statement("TStocks.DeleteOverdueBoard").sql, {}, false));
    ASSERT_TRUE(pool->SQLExec(Statement("TStocks.DeleteOverdueLink").sql, {}, false));
    EXPECT_EQ(remaining("SELECT DISTINCT fDate FROM T_B_RfidBoard", true), p.days);
    EXPECT_EQ(remaining("SELECT fUID FROM T_B_RfidLink", false), p.uids);
  }
}

// Runs every StatementsTest test against SQLite and MariaDB, naming each instance by its backend
// so failures say which one; the stock board test is a plain test and runs on SQLite only.
INSTANTIATE_TEST_SUITE_P(Backends, StatementsTest,
                         ::testing::Values(ContractBackend::kSqlite, ContractBackend::kMariaDb),
                         [](const auto& info) { return std::string(testing::BackendName(info.param)); });

}  // namespace
}  // namespace brivel::db
