-- Canteen database for the embedded SQLite backend.
--
-- Same tables, columns and view as mysql.sql and mssql.sql; the five stored
-- procedures are C++ functions here (db/sqlite_builtin_procs.cpp) because
-- SQLite has none. Declared types matter even though SQLite stores values
-- loosely: the backend reads them to type result columns (DECIMAL -> money,
-- DATETIME -> date-time). Date-times are stored as text
-- 'yyyy-mm-dd hh:nn:ss.zzz' and days as 'yyyy-mm-dd', so that text order is
-- time order; a value that carries only a time of day is stored on day
-- 1900-01-01.
--
-- Re-runnable: every object is dropped first.

PRAGMA foreign_keys = OFF;

DROP VIEW IF EXISTS V_B_PosBinds;

DROP TABLE IF EXISTS T_B_MAXID;
DROP TABLE IF EXISTS T_B_OrderSeq;
DROP TABLE IF EXISTS T_B_Dish;
DROP TABLE IF EXISTS T_B_DISH_CLASS;
DROP TABLE IF EXISTS T_B_DISH_Nut;
DROP TABLE IF EXISTS T_B_MealSet;
DROP TABLE IF EXISTS T_B_Dish_AR;
DROP TABLE IF EXISTS T_B_DefaultWares;
DROP TABLE IF EXISTS T_B_DeviceDentified;
DROP TABLE IF EXISTS T_B_Match;
DROP TABLE IF EXISTS T_B_DeviceParameter;
DROP TABLE IF EXISTS T_B_Pos;
DROP TABLE IF EXISTS T_B_Group;
DROP TABLE IF EXISTS T_B_RfidTag;
DROP TABLE IF EXISTS T_B_RfidTagClass;
DROP TABLE IF EXISTS T_B_RfidTagClassPre;
DROP TABLE IF EXISTS T_B_RfidLink;
DROP TABLE IF EXISTS T_B_RfidBoard;
DROP TABLE IF EXISTS t_s_job_mark;
DROP TABLE IF EXISTS t_s_tag_manager;
DROP TABLE IF EXISTS t_s_user_base;
DROP TABLE IF EXISTS t_s_user_active;
DROP TABLE IF EXISTS t_s_order_active;
DROP TABLE IF EXISTS t_s_order_detail;
DROP TABLE IF EXISTS t_s_order_pay;
DROP TABLE IF EXISTS t_s_order_active_his;
DROP TABLE IF EXISTS t_s_order_detail_his;
DROP TABLE IF EXISTS t_s_order_pay_his;
DROP TABLE IF EXISTS T_C_DetailRec;
DROP TABLE IF EXISTS T_C_TotalRec;
DROP TABLE IF EXISTS T_C_Event;
DROP TABLE IF EXISTS T_C_Alert;
DROP TABLE IF EXISTS T_B_Client;
DROP TABLE IF EXISTS T_B_LOG;

-- ---------------------------------------------------------------- key/values

CREATE TABLE T_B_MAXID (
  fCode   INTEGER PRIMARY KEY AUTOINCREMENT,
  fKey    NVARCHAR(50) NOT NULL,
  fValue  NVARCHAR(200)
);
CREATE INDEX IX_T_B_MAXID_fKey ON T_B_MAXID (fKey);

-- One row per number series of UP_NewOrderID (the key carries the prefix and
-- the day, so every day starts again at 1).
CREATE TABLE T_B_OrderSeq (
  fKey    NVARCHAR(50) NOT NULL PRIMARY KEY,
  fValue  BIGINT NOT NULL DEFAULT 0
);

-- ---------------------------------------------------------------- dishes

CREATE TABLE T_B_Dish (
  fKeyID       INTEGER PRIMARY KEY AUTOINCREMENT,
  fDishID      NVARCHAR(50) NOT NULL,
  fDishName    NVARCHAR(100),
  fDishUnit    NVARCHAR(20),
  fDishPrice   DECIMAL(18,4) NOT NULL DEFAULT 0,
  fBarCode     NVARCHAR(50),
  fSimpleCode  NVARCHAR(50),
  ffclassID    NVARCHAR(50),
  fcclassID    NVARCHAR(50),
  ffclassName  NVARCHAR(50),
  fcclassName  NVARCHAR(50),
  fRemark      NVARCHAR(200),
  fGuid        NVARCHAR(50),
  fpicture     NVARCHAR(255),
  fLocal       INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_Dish_fDishID ON T_B_Dish (fDishID);
CREATE INDEX IX_T_B_Dish_fGuid ON T_B_Dish (fGuid);

-- A code may stand twice (as a first- and a second-level class), so the code
-- is no key.
CREATE TABLE T_B_DISH_CLASS (
  fKeyID       INTEGER PRIMARY KEY AUTOINCREMENT,
  fclassID     NVARCHAR(50) NOT NULL,
  fclassname   NVARCHAR(50),
  fclasslevel  INTEGER NOT NULL DEFAULT 0,
  ffaCode      NVARCHAR(50)
);

CREATE TABLE T_B_DISH_Nut (
  fKeyID         INTEGER PRIMARY KEY AUTOINCREMENT,
  fDishID        NVARCHAR(50) NOT NULL,
  fType          INTEGER NOT NULL DEFAULT 0,
  fClairol       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fProtein       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCarbohydrate  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fFat           DECIMAL(18,4) NOT NULL DEFAULT 0,
  fna            DECIMAL(18,4) NOT NULL DEFAULT 0,
  fca            DECIMAL(18,4) NOT NULL DEFAULT 0,
  fJson          TEXT
);
CREATE INDEX IX_T_B_DISH_Nut_fDishID ON T_B_DISH_Nut (fDishID);

-- ---------------------------------------------------------------- meals

CREATE TABLE T_B_MealSet (
  fMeal_Id     NVARCHAR(20) NOT NULL PRIMARY KEY,
  fMeal_Name   NVARCHAR(50),
  fBegin_Time  DATETIME,
  fEnd_Time    DATETIME,
  fLimitBc     INTEGER NOT NULL DEFAULT 0
);

-- fDeviceCode is numeric: 0 is the arrangement shared by all terminals.
CREATE TABLE T_B_Dish_AR (
  fKeyID       INTEGER PRIMARY KEY AUTOINCREMENT,
  fDishID      NVARCHAR(50) NOT NULL,
  fMealCode    NVARCHAR(20) NOT NULL,
  fDishShow    INTEGER NOT NULL DEFAULT 0,
  fDefRank     INTEGER NOT NULL DEFAULT 0,
  fDeviceCode  BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_Dish_AR_fDefRank ON T_B_Dish_AR (fDefRank);
CREATE INDEX IX_T_B_Dish_AR_fMealCode ON T_B_Dish_AR (fMealCode, fDeviceCode);

CREATE TABLE T_B_DefaultWares (
  fCode       INTEGER PRIMARY KEY AUTOINCREMENT,
  fMealCode   NVARCHAR(20),
  fWaresCode  NVARCHAR(50),
  fNo         INTEGER NOT NULL DEFAULT 0
);

-- ---------------------------------------------------------------- terminals

-- A terminal's registration. FMatchId is its device code (numeric; 0 until
-- an operator pairs it); the name and group come from T_B_Match.
CREATE TABLE T_B_DeviceDentified (
  fKeyID    INTEGER PRIMARY KEY AUTOINCREMENT,
  fSnNum    NVARCHAR(50) NOT NULL,
  FType     INTEGER NOT NULL DEFAULT 0,
  FPosid    NVARCHAR(20),
  FMatchId  BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_DeviceDentified_fSnNum ON T_B_DeviceDentified (fSnNum);
CREATE INDEX IX_T_B_DeviceDentified_FMatchId ON T_B_DeviceDentified (FMatchId);

CREATE TABLE T_B_Match (
  fKeyID      INTEGER PRIMARY KEY AUTOINCREMENT,
  FMatchID    BIGINT NOT NULL,
  FGroupID    INTEGER,
  FMatchName  NVARCHAR(50)
);
CREATE INDEX IX_T_B_Match_FMatchID ON T_B_Match (FMatchID);

-- Load limits of a scale, by terminal number.
CREATE TABLE T_B_DeviceParameter (
  fKeyID     INTEGER PRIMARY KEY AUTOINCREMENT,
  FId        INTEGER NOT NULL,
  minLoad    DECIMAL(18,3) NOT NULL DEFAULT 500,
  maxLoad    DECIMAL(18,3) NOT NULL DEFAULT 40000,
  earlyLoad  DECIMAL(18,3) NOT NULL DEFAULT 5000
);
CREATE INDEX IX_T_B_DeviceParameter_FId ON T_B_DeviceParameter (FId);

-- POS and control terminals.
CREATE TABLE T_B_Pos (
  fKeyID    INTEGER PRIMARY KEY AUTOINCREMENT,
  fSN       NVARCHAR(50) NOT NULL,
  fPosID    NVARCHAR(20),
  fPosName  NVARCHAR(50),
  fPosType  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_Pos_fSN ON T_B_Pos (fSN);

CREATE TABLE T_B_Group (
  FGroupId    INTEGER NOT NULL PRIMARY KEY,
  FGroupName  NVARCHAR(50),
  FPlatUUID   NVARCHAR(50)
);

-- The dining tables as the service reads them. Parameters of a missing row
-- fall back to the limits a scale without settings uses.
CREATE VIEW V_B_PosBinds AS
SELECT D.fKeyID                                  AS fKeyID,
       D.fSnNum                                  AS fsnNum,
       D.FPosid                                  AS fposid,
       CAST(D.FMatchId AS TEXT)                  AS fdeviceCode,
       IFNULL(M.FMatchName, '')                  AS fdeviceName,
       IFNULL(CAST(M.FGroupID AS TEXT), '')      AS fGroupCode,
       IFNULL(G.FGroupName, '')                  AS fGroupName,
       D.FType                                   AS FType,
       IFNULL(P.minLoad, 500)                    AS minLoad,
       IFNULL(P.maxLoad, 40000)                  AS maxLoad,
       IFNULL(P.earlyLoad, 5000)                 AS earlyLoad
  FROM T_B_DeviceDentified D
  LEFT JOIN T_B_Match M ON M.FMatchID = D.FMatchId
  LEFT JOIN T_B_Group G ON G.FGroupId = M.FGroupID
  LEFT JOIN T_B_DeviceParameter P ON CAST(P.FId AS TEXT) = D.FPosid;

-- ---------------------------------------------------------------- tags

CREATE TABLE T_B_RfidTag (
  fKeyID      INTEGER PRIMARY KEY AUTOINCREMENT,
  fUID        NVARCHAR(50) NOT NULL,
  fClassCode  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_RfidTag_fUID ON T_B_RfidTag (fUID);

-- fWeight: the empty tray, in the unit of the terminals' weights (grams).
CREATE TABLE T_B_RfidTagClass (
  fCode     INTEGER PRIMARY KEY AUTOINCREMENT,
  fName     NVARCHAR(50),
  fUse      INTEGER NOT NULL DEFAULT 1,
  fPopCode  INTEGER NOT NULL DEFAULT 0,
  fWeight   INTEGER NOT NULL DEFAULT 0
);

-- fMealID is a plain meal id (T_B_MealSet.fMeal_Id), not a weekday meal code.
CREATE TABLE T_B_RfidTagClassPre (
  fCode       INTEGER PRIMARY KEY AUTOINCREMENT,
  fClassCode  INTEGER NOT NULL,
  fMealID     NVARCHAR(20) NOT NULL,
  fDishID     NVARCHAR(50)
);
CREATE INDEX IX_T_B_RfidTagClassPre_Class ON T_B_RfidTagClassPre (fClassCode, fMealID);

-- The tray's link: at most one per tag, written only by SP_SetRFIDLink.
-- fPOSID is the device code of the terminal that priced the weighing.
CREATE TABLE T_B_RfidLink (
  fKeyID       INTEGER PRIMARY KEY AUTOINCREMENT,
  fPOSID       NVARCHAR(50),
  fUID         NVARCHAR(50) NOT NULL,
  fDishID      NVARCHAR(50),
  fUnitPrice   DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMeasure     DECIMAL(18,4) NOT NULL DEFAULT 0,
  fTotalPrice  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fDate        DATETIME NOT NULL
);
CREATE UNIQUE INDEX UX_T_B_RfidLink_fUID ON T_B_RfidLink (fUID);
CREATE INDEX IX_T_B_RfidLink_fDate ON T_B_RfidLink (fDate);

-- The stock board: one row per day, terminal (device code) and dish. fDate is
-- the day, stored as 'yyyy-mm-dd' (the text the stock query compares it with).
CREATE TABLE T_B_RfidBoard (
  fKeyID          INTEGER PRIMARY KEY AUTOINCREMENT,
  fDate           DATETIME NOT NULL,
  fPOSID          NVARCHAR(50) NOT NULL,
  fDishID         NVARCHAR(50) NOT NULL,
  fCount_Total    INTEGER NOT NULL DEFAULT 0,
  fCount_Sale     INTEGER NOT NULL DEFAULT 0,
  fCount_Reset    INTEGER NOT NULL DEFAULT 0,
  fCount_Surplus  INTEGER NOT NULL DEFAULT 0,
  fCount_Clear    INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX UX_T_B_RfidBoard_Day ON T_B_RfidBoard (fDate, fPOSID, fDishID);

-- The write-ahead journals of the service: per journal (named by its id) the
-- sequence number of the last record written, set in the same transaction as
-- the records, so a replay after a crash skips what is already in.
CREATE TABLE t_s_job_mark (
  fName  NVARCHAR(64) NOT NULL PRIMARY KEY,
  fSeq   BIGINT NOT NULL DEFAULT 0
);

CREATE TABLE t_s_tag_manager (
  mrid  INTEGER PRIMARY KEY AUTOINCREMENT,
  name  NVARCHAR(50),
  tag   NVARCHAR(50)
);
CREATE INDEX IX_t_s_tag_manager_tag ON t_s_tag_manager (tag);

-- ---------------------------------------------------------------- accounts and orders

CREATE TABLE t_s_user_base (
  cid             NVARCHAR(50) NOT NULL PRIMARY KEY,
  name            NVARCHAR(50),
  sex             SMALLINT NOT NULL DEFAULT 0,
  employeecode    NVARCHAR(50),
  mobile          NVARCHAR(30),
  iccode          NVARCHAR(50),
  balance         DECIMAL(18,4) NOT NULL DEFAULT 0,
  state           INTEGER NOT NULL DEFAULT 0,
  lastupdatetime  DATETIME
);

CREATE TABLE t_s_user_active (
  orderid          NVARCHAR(30) NOT NULL PRIMARY KEY,
  cid              NVARCHAR(50),
  tag              NVARCHAR(50),
  posid            NVARCHAR(20),
  recognizemethod  INTEGER NOT NULL DEFAULT 0,
  bindingtime      DATETIME,
  lasttime         DATETIME
);
CREATE INDEX IX_t_s_user_active_tag ON t_s_user_active (tag);
CREATE INDEX IX_t_s_user_active_cid ON t_s_user_active (cid);

CREATE TABLE t_s_order_active (
  orderid        NVARCHAR(30) NOT NULL PRIMARY KEY,
  cid            NVARCHAR(50),
  createtime     DATETIME,
  endtime        DATETIME,
  mealid         NVARCHAR(20),
  recordcount    INTEGER NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  sign           INTEGER NOT NULL DEFAULT 0,
  valid          INTEGER NOT NULL DEFAULT 0,
  sign_pay       INTEGER NOT NULL DEFAULT 0,
  sign_detail    INTEGER NOT NULL DEFAULT 0,
  remarks        NVARCHAR(500)
);
CREATE INDEX IX_t_s_order_active_cid ON t_s_order_active (cid, mealid);
CREATE INDEX IX_t_s_order_active_mealid ON t_s_order_active (mealid);
CREATE INDEX IX_t_s_order_active_createtime ON t_s_order_active (createtime);

CREATE TABLE t_s_order_detail (
  detailid       NVARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        NVARCHAR(30),
  posid          NVARCHAR(20),
  warescode      NVARCHAR(50),
  uuid           NVARCHAR(50),
  amount         DECIMAL(18,4) NOT NULL DEFAULT 0,
  unitprice      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  inputmethod    INTEGER NOT NULL DEFAULT 0,
  inputinfo      NVARCHAR(200),
  upcount        INTEGER NOT NULL DEFAULT 0,
  upload         INTEGER NOT NULL DEFAULT 0,
  uptime         DATETIME,
  remarks        NVARCHAR(500)
);
CREATE INDEX IX_t_s_order_detail_orderid ON t_s_order_detail (orderid);

CREATE TABLE t_s_order_pay (
  payid          NVARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        NVARCHAR(30),
  posid          NVARCHAR(20),
  paymentmethod  INTEGER NOT NULL DEFAULT 0,
  paymenttype    INTEGER NOT NULL DEFAULT 0,
  userid         NVARCHAR(50),
  offline        INTEGER NOT NULL DEFAULT 0,
  paytime        DATETIME,
  moneypaid      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneyback      DECIMAL(18,4) NOT NULL DEFAULT 0,
  upload         INTEGER NOT NULL DEFAULT 0,
  uptime         DATETIME,
  recno          NVARCHAR(64),
  remarks        NVARCHAR(500),
  upcount        INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_t_s_order_pay_orderid ON t_s_order_pay (orderid);
CREATE INDEX IX_t_s_order_pay_upload ON t_s_order_pay (paymenttype, upload);

-- History of finished days, filled by UP_Order_DoRecord: the live tables'
-- columns, unchanged.
CREATE TABLE t_s_order_active_his (
  orderid        NVARCHAR(30) NOT NULL PRIMARY KEY,
  cid            NVARCHAR(50),
  createtime     DATETIME,
  endtime        DATETIME,
  mealid         NVARCHAR(20),
  recordcount    INTEGER NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  sign           INTEGER NOT NULL DEFAULT 0,
  valid          INTEGER NOT NULL DEFAULT 0,
  sign_pay       INTEGER NOT NULL DEFAULT 0,
  sign_detail    INTEGER NOT NULL DEFAULT 0,
  remarks        NVARCHAR(500)
);
CREATE INDEX IX_t_s_order_active_his_createtime ON t_s_order_active_his (createtime);

CREATE TABLE t_s_order_detail_his (
  detailid       NVARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        NVARCHAR(30),
  posid          NVARCHAR(20),
  warescode      NVARCHAR(50),
  uuid           NVARCHAR(50),
  amount         DECIMAL(18,4) NOT NULL DEFAULT 0,
  unitprice      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  inputmethod    INTEGER NOT NULL DEFAULT 0,
  inputinfo      NVARCHAR(200),
  upcount        INTEGER NOT NULL DEFAULT 0,
  upload         INTEGER NOT NULL DEFAULT 0,
  uptime         DATETIME,
  remarks        NVARCHAR(500)
);
CREATE INDEX IX_t_s_order_detail_his_orderid ON t_s_order_detail_his (orderid);

CREATE TABLE t_s_order_pay_his (
  payid          NVARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        NVARCHAR(30),
  posid          NVARCHAR(20),
  paymentmethod  INTEGER NOT NULL DEFAULT 0,
  paymenttype    INTEGER NOT NULL DEFAULT 0,
  userid         NVARCHAR(50),
  offline        INTEGER NOT NULL DEFAULT 0,
  paytime        DATETIME,
  moneypaid      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneyback      DECIMAL(18,4) NOT NULL DEFAULT 0,
  upload         INTEGER NOT NULL DEFAULT 0,
  uptime         DATETIME,
  recno          NVARCHAR(64),
  remarks        NVARCHAR(500),
  upcount        INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_t_s_order_pay_his_orderid ON t_s_order_pay_his (orderid);

-- ---------------------------------------------------------------- consumption records

CREATE TABLE T_C_DetailRec (
  fCode           INTEGER PRIMARY KEY AUTOINCREMENT,
  fKey            NVARCHAR(50),
  fType           TINYINT NOT NULL DEFAULT 0,
  fWaresCode      NVARCHAR(50),
  fTagCode        NVARCHAR(50),
  fTagClassCode   INTEGER NOT NULL DEFAULT 0,
  fCount          DECIMAL(18,4) NOT NULL DEFAULT 0,
  fUnitPrice      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneySum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyDisCount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMOld       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMNew       DECIMAL(18,4) NOT NULL DEFAULT 0,
  ffktime         INTEGER NOT NULL DEFAULT 0,
  fConsTime       DATETIME,
  fSign           TINYINT NOT NULL DEFAULT 0,
  fUpload         TINYINT NOT NULL DEFAULT 0,
  fUpTime         DATETIME,
  fResKey         NVARCHAR(100),
  fGuid           NVARCHAR(50)
);
CREATE INDEX IX_T_C_DetailRec_fKey ON T_C_DetailRec (fKey);

CREATE TABLE T_C_TotalRec (
  fCode           INTEGER PRIMARY KEY AUTOINCREMENT,
  fKey            NVARCHAR(50),
  fPOSCode        NVARCHAR(20),
  fMoneySum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyDisCount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyPaid      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyBack      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fPayType        TINYINT NOT NULL DEFAULT 0,
  fConsTime       DATETIME,
  fOperCode       INTEGER NOT NULL DEFAULT 0,
  fCardNo         NVARCHAR(50),
  fCardPhysical   NVARCHAR(50),
  ffktime         INTEGER NOT NULL DEFAULT 0,
  fCardMOld       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMNew       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fDetailCount    DECIMAL(18,4) NOT NULL DEFAULT 0,
  fSign           TINYINT NOT NULL DEFAULT 0,
  fUpload         TINYINT NOT NULL DEFAULT 0,
  fUpTime         DATETIME,
  fResKey         NVARCHAR(100),
  fBack           INTEGER NOT NULL DEFAULT 0,
  fUpInfo         NVARCHAR(500),
  fLocalNo        NVARCHAR(50),
  fRecNo          NVARCHAR(64),
  fWxCode         NVARCHAR(100),
  ftableno        NVARCHAR(20),
  ftablename      NVARCHAR(50),
  fUploadDetail   INTEGER NOT NULL DEFAULT 0,
  fUpTimeDetail   DATETIME
);
CREATE INDEX IX_T_C_TotalRec_fKey ON T_C_TotalRec (fKey);
CREATE INDEX IX_T_C_TotalRec_Upload ON T_C_TotalRec (fPayType, fSign, fUpload, fUploadDetail);

-- Terminal events and alerts, stored by UP_InsEvent / UP_InsAlert as the
-- terminal sent them (the weight is the text it was given).
CREATE TABLE T_C_Event (
  fCode     INTEGER PRIMARY KEY AUTOINCREMENT,
  fEventID  NVARCHAR(50),
  fPOSID    NVARCHAR(50),
  fTag      NVARCHAR(50),
  fWeight   NVARCHAR(50),
  fTime     DATETIME NOT NULL
);
CREATE INDEX IX_T_C_Event_fTime ON T_C_Event (fTime);

CREATE TABLE T_C_Alert (
  fCode     INTEGER PRIMARY KEY AUTOINCREMENT,
  fEventID  NVARCHAR(50),
  fPOSID    NVARCHAR(50),
  fTag      NVARCHAR(50),
  fWeight   NVARCHAR(50),
  fTime     DATETIME NOT NULL
);
CREATE INDEX IX_T_C_Alert_fTime ON T_C_Alert (fTime);

-- ---------------------------------------------------------------- API clients

-- FGroupID: the terminal groups the client may see, as "[1][2]".
CREATE TABLE T_B_Client (
  FClientID    INTEGER PRIMARY KEY AUTOINCREMENT,
  FClientCode  NVARCHAR(64) NOT NULL,
  FClientName  NVARCHAR(100),
  FCharger     NVARCHAR(50),
  FYXQ         DATETIME,
  FToken       NVARCHAR(64),
  FYXQ2        DATETIME,
  FCreate      DATETIME,
  FGroupID     NVARCHAR(200)
);
CREATE INDEX IX_T_B_Client_FClientCode ON T_B_Client (FClientCode);

CREATE TABLE T_B_LOG (
  fKeyID     INTEGER PRIMARY KEY AUTOINCREMENT,
  FEvent     NVARCHAR(500),
  Ftype      NVARCHAR(10),
  FMOdule    NVARCHAR(50),
  Fdatetime  DATETIME
);
