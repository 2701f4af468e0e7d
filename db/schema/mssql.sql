-- Canteen database for Microsoft SQL Server (2012 or later).
--
-- Run it with sqlcmd in the database the service uses:
--   sqlcmd -S SERVER -d DATABASE -U USER -P PASSWORD -i mssql.sql
-- Re-runnable: every object is dropped first, so running it again empties
-- the database. Batches are separated by GO, as sqlcmd expects.

SET NOCOUNT ON;
GO

IF OBJECT_ID(N'dbo.V_B_PosBinds', N'V') IS NOT NULL DROP VIEW dbo.V_B_PosBinds;
IF OBJECT_ID(N'dbo.SP_SetRFIDLink', N'P') IS NOT NULL DROP PROCEDURE dbo.SP_SetRFIDLink;
IF OBJECT_ID(N'dbo.UP_NewOrderID', N'P') IS NOT NULL DROP PROCEDURE dbo.UP_NewOrderID;
IF OBJECT_ID(N'dbo.UP_Order_DoRecord', N'P') IS NOT NULL DROP PROCEDURE dbo.UP_Order_DoRecord;
IF OBJECT_ID(N'dbo.UP_InsEvent', N'P') IS NOT NULL DROP PROCEDURE dbo.UP_InsEvent;
IF OBJECT_ID(N'dbo.UP_InsAlert', N'P') IS NOT NULL DROP PROCEDURE dbo.UP_InsAlert;
IF OBJECT_ID(N'dbo.T_B_MAXID', N'U') IS NOT NULL DROP TABLE dbo.T_B_MAXID;
IF OBJECT_ID(N'dbo.T_B_OrderSeq', N'U') IS NOT NULL DROP TABLE dbo.T_B_OrderSeq;
IF OBJECT_ID(N'dbo.T_B_Dish', N'U') IS NOT NULL DROP TABLE dbo.T_B_Dish;
IF OBJECT_ID(N'dbo.T_B_DISH_CLASS', N'U') IS NOT NULL DROP TABLE dbo.T_B_DISH_CLASS;
IF OBJECT_ID(N'dbo.T_B_DISH_Nut', N'U') IS NOT NULL DROP TABLE dbo.T_B_DISH_Nut;
IF OBJECT_ID(N'dbo.T_B_MealSet', N'U') IS NOT NULL DROP TABLE dbo.T_B_MealSet;
IF OBJECT_ID(N'dbo.T_B_Dish_AR', N'U') IS NOT NULL DROP TABLE dbo.T_B_Dish_AR;
IF OBJECT_ID(N'dbo.T_B_DefaultWares', N'U') IS NOT NULL DROP TABLE dbo.T_B_DefaultWares;
IF OBJECT_ID(N'dbo.T_B_DeviceDentified', N'U') IS NOT NULL DROP TABLE dbo.T_B_DeviceDentified;
IF OBJECT_ID(N'dbo.T_B_Match', N'U') IS NOT NULL DROP TABLE dbo.T_B_Match;
IF OBJECT_ID(N'dbo.T_B_DeviceParameter', N'U') IS NOT NULL DROP TABLE dbo.T_B_DeviceParameter;
IF OBJECT_ID(N'dbo.T_B_Pos', N'U') IS NOT NULL DROP TABLE dbo.T_B_Pos;
IF OBJECT_ID(N'dbo.T_B_Group', N'U') IS NOT NULL DROP TABLE dbo.T_B_Group;
IF OBJECT_ID(N'dbo.T_B_RfidTag', N'U') IS NOT NULL DROP TABLE dbo.T_B_RfidTag;
IF OBJECT_ID(N'dbo.T_B_RfidTagClass', N'U') IS NOT NULL DROP TABLE dbo.T_B_RfidTagClass;
IF OBJECT_ID(N'dbo.T_B_RfidTagClassPre', N'U') IS NOT NULL DROP TABLE dbo.T_B_RfidTagClassPre;
IF OBJECT_ID(N'dbo.T_B_RfidLink', N'U') IS NOT NULL DROP TABLE dbo.T_B_RfidLink;
IF OBJECT_ID(N'dbo.T_B_RfidBoard', N'U') IS NOT NULL DROP TABLE dbo.T_B_RfidBoard;
IF OBJECT_ID(N'dbo.t_s_job_mark', N'U') IS NOT NULL DROP TABLE dbo.t_s_job_mark;
IF OBJECT_ID(N'dbo.t_s_tag_manager', N'U') IS NOT NULL DROP TABLE dbo.t_s_tag_manager;
IF OBJECT_ID(N'dbo.t_s_user_base', N'U') IS NOT NULL DROP TABLE dbo.t_s_user_base;
IF OBJECT_ID(N'dbo.t_s_user_active', N'U') IS NOT NULL DROP TABLE dbo.t_s_user_active;
IF OBJECT_ID(N'dbo.t_s_order_active', N'U') IS NOT NULL DROP TABLE dbo.t_s_order_active;
IF OBJECT_ID(N'dbo.t_s_order_detail', N'U') IS NOT NULL DROP TABLE dbo.t_s_order_detail;
IF OBJECT_ID(N'dbo.t_s_order_pay', N'U') IS NOT NULL DROP TABLE dbo.t_s_order_pay;
IF OBJECT_ID(N'dbo.t_s_order_active_his', N'U') IS NOT NULL DROP TABLE dbo.t_s_order_active_his;
IF OBJECT_ID(N'dbo.t_s_order_detail_his', N'U') IS NOT NULL DROP TABLE dbo.t_s_order_detail_his;
IF OBJECT_ID(N'dbo.t_s_order_pay_his', N'U') IS NOT NULL DROP TABLE dbo.t_s_order_pay_his;
IF OBJECT_ID(N'dbo.T_C_DetailRec', N'U') IS NOT NULL DROP TABLE dbo.T_C_DetailRec;
IF OBJECT_ID(N'dbo.T_C_TotalRec', N'U') IS NOT NULL DROP TABLE dbo.T_C_TotalRec;
IF OBJECT_ID(N'dbo.T_C_Event', N'U') IS NOT NULL DROP TABLE dbo.T_C_Event;
IF OBJECT_ID(N'dbo.T_C_Alert', N'U') IS NOT NULL DROP TABLE dbo.T_C_Alert;
IF OBJECT_ID(N'dbo.T_B_Client', N'U') IS NOT NULL DROP TABLE dbo.T_B_Client;
IF OBJECT_ID(N'dbo.T_B_LOG', N'U') IS NOT NULL DROP TABLE dbo.T_B_LOG;
GO

-- ---------------------------------------------------------------- key/values

CREATE TABLE T_B_MAXID (
  fCode   INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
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
  fKeyID       INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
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
  fLocal       INT NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_Dish_fDishID ON T_B_Dish (fDishID);
CREATE INDEX IX_T_B_Dish_fGuid ON T_B_Dish (fGuid);

-- A code may stand twice (as a first- and a second-level class), so the code
-- is no key.
CREATE TABLE T_B_DISH_CLASS (
  fKeyID       INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fclassID     NVARCHAR(50) NOT NULL,
  fclassname   NVARCHAR(50),
  fclasslevel  INT NOT NULL DEFAULT 0,
  ffaCode      NVARCHAR(50)
);

CREATE TABLE T_B_DISH_Nut (
  fKeyID         INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fDishID        NVARCHAR(50) NOT NULL,
  fType          INT NOT NULL DEFAULT 0,
  fClairol       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fProtein       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCarbohydrate  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fFat           DECIMAL(18,4) NOT NULL DEFAULT 0,
  fna            DECIMAL(18,4) NOT NULL DEFAULT 0,
  fca            DECIMAL(18,4) NOT NULL DEFAULT 0,
  fJson          NVARCHAR(MAX)
);
CREATE INDEX IX_T_B_DISH_Nut_fDishID ON T_B_DISH_Nut (fDishID);

-- ---------------------------------------------------------------- meals

CREATE TABLE T_B_MealSet (
  fMeal_Id     NVARCHAR(20) NOT NULL PRIMARY KEY,
  fMeal_Name   NVARCHAR(50),
  fBegin_Time  DATETIME,
  fEnd_Time    DATETIME,
  fLimitBc     INT NOT NULL DEFAULT 0
);

-- fDeviceCode is numeric: 0 is the arrangement shared by all terminals.
CREATE TABLE T_B_Dish_AR (
  fKeyID       INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fDishID      NVARCHAR(50) NOT NULL,
  fMealCode    NVARCHAR(20) NOT NULL,
  fDishShow    INT NOT NULL DEFAULT 0,
  fDefRank     INT NOT NULL DEFAULT 0,
  fDeviceCode  BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_Dish_AR_fDefRank ON T_B_Dish_AR (fDefRank);
CREATE INDEX IX_T_B_Dish_AR_fMealCode ON T_B_Dish_AR (fMealCode, fDeviceCode);

CREATE TABLE T_B_DefaultWares (
  fCode       INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fMealCode   NVARCHAR(20),
  fWaresCode  NVARCHAR(50),
  fNo         INT NOT NULL DEFAULT 0
);

-- ---------------------------------------------------------------- terminals

-- A terminal's registration. FMatchId is its device code (numeric; 0 until
-- an operator pairs it); the name and group come from T_B_Match.
CREATE TABLE T_B_DeviceDentified (
  fKeyID    INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fSnNum    NVARCHAR(50) NOT NULL,
  FType     INT NOT NULL DEFAULT 0,
  FPosid    NVARCHAR(20),
  FMatchId  BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_DeviceDentified_fSnNum ON T_B_DeviceDentified (fSnNum);
CREATE INDEX IX_T_B_DeviceDentified_FMatchId ON T_B_DeviceDentified (FMatchId);

CREATE TABLE T_B_Match (
  fKeyID      INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  FMatchID    BIGINT NOT NULL,
  FGroupID    INT,
  FMatchName  NVARCHAR(50)
);
CREATE INDEX IX_T_B_Match_FMatchID ON T_B_Match (FMatchID);

-- Load limits of a scale, by terminal number.
CREATE TABLE T_B_DeviceParameter (
  fKeyID     INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  FId        INT NOT NULL,
  minLoad    DECIMAL(18,3) NOT NULL DEFAULT 500,
  maxLoad    DECIMAL(18,3) NOT NULL DEFAULT 40000,
  earlyLoad  DECIMAL(18,3) NOT NULL DEFAULT 5000
);
CREATE INDEX IX_T_B_DeviceParameter_FId ON T_B_DeviceParameter (FId);

-- POS and control terminals.
CREATE TABLE T_B_Pos (
  fKeyID    INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fSN       NVARCHAR(50) NOT NULL,
  fPosID    NVARCHAR(20),
  fPosName  NVARCHAR(50),
  fPosType  INT NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_Pos_fSN ON T_B_Pos (fSN);

CREATE TABLE T_B_Group (
  FGroupId    INT NOT NULL PRIMARY KEY,
  FGroupName  NVARCHAR(50),
  FPlatUUID   NVARCHAR(50)
);

GO

-- The dining tables as the service reads them. Parameters of a missing row
-- fall back to the limits a scale without settings uses.
CREATE VIEW V_B_PosBinds AS
SELECT D.fKeyID                                       AS fKeyID,
       D.fSnNum                                       AS fsnNum,
       D.FPosid                                       AS fposid,
       CAST(D.FMatchId AS NVARCHAR(20))               AS fdeviceCode,
       ISNULL(M.FMatchName, N'')                      AS fdeviceName,
       ISNULL(CAST(M.FGroupID AS NVARCHAR(20)), N'')  AS fGroupCode,
       ISNULL(G.FGroupName, N'')                      AS fGroupName,
       D.FType                                        AS FType,
       ISNULL(P.minLoad, 500)                         AS minLoad,
       ISNULL(P.maxLoad, 40000)                       AS maxLoad,
       ISNULL(P.earlyLoad, 5000)                      AS earlyLoad
  FROM T_B_DeviceDentified D
  LEFT JOIN T_B_Match M ON M.FMatchID = D.FMatchId
  LEFT JOIN T_B_Group G ON G.FGroupId = M.FGroupID
  LEFT JOIN T_B_DeviceParameter P ON CAST(P.FId AS NVARCHAR(20)) = D.FPosid;
GO

-- ---------------------------------------------------------------- tags

CREATE TABLE T_B_RfidTag (
  fKeyID      INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fUID        NVARCHAR(50) NOT NULL,
  fClassCode  INT NOT NULL DEFAULT 0
);
CREATE INDEX IX_T_B_RfidTag_fUID ON T_B_RfidTag (fUID);

-- fWeight: the empty tray, in the unit of the terminals' weights (grams).
CREATE TABLE T_B_RfidTagClass (
  fCode     INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fName     NVARCHAR(50),
  fUse      INT NOT NULL DEFAULT 1,
  fPopCode  INT NOT NULL DEFAULT 0,
  fWeight   INT NOT NULL DEFAULT 0
);

-- fMealID is a plain meal id (T_B_MealSet.fMeal_Id), not a weekday meal code.
CREATE TABLE T_B_RfidTagClassPre (
  fCode       INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fClassCode  INT NOT NULL,
  fMealID     NVARCHAR(20) NOT NULL,
  fDishID     NVARCHAR(50)
);
CREATE INDEX IX_T_B_RfidTagClassPre_Class ON T_B_RfidTagClassPre (fClassCode, fMealID);

-- The tray's link: at most one per tag, written only by SP_SetRFIDLink.
-- fPOSID is the device code of the terminal that priced the weighing.
CREATE TABLE T_B_RfidLink (
  fKeyID       INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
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
-- the day (midnight).
CREATE TABLE T_B_RfidBoard (
  fKeyID          INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fDate           DATETIME NOT NULL,
  fPOSID          NVARCHAR(50) NOT NULL,
  fDishID         NVARCHAR(50) NOT NULL,
  fCount_Total    INT NOT NULL DEFAULT 0,
  fCount_Sale     INT NOT NULL DEFAULT 0,
  fCount_Reset    INT NOT NULL DEFAULT 0,
  fCount_Surplus  INT NOT NULL DEFAULT 0,
  fCount_Clear    INT NOT NULL DEFAULT 0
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
  mrid  INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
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
  state           INT NOT NULL DEFAULT 0,
  lastupdatetime  DATETIME
);

CREATE TABLE t_s_user_active (
  orderid          NVARCHAR(30) NOT NULL PRIMARY KEY,
  cid              NVARCHAR(50),
  tag              NVARCHAR(50),
  posid            NVARCHAR(20),
  recognizemethod  INT NOT NULL DEFAULT 0,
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
  recordcount    INT NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  sign           INT NOT NULL DEFAULT 0,
  valid          INT NOT NULL DEFAULT 0,
  sign_pay       INT NOT NULL DEFAULT 0,
  sign_detail    INT NOT NULL DEFAULT 0,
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
  inputmethod    INT NOT NULL DEFAULT 0,
  inputinfo      NVARCHAR(200),
  upcount        INT NOT NULL DEFAULT 0,
  upload         INT NOT NULL DEFAULT 0,
  uptime         DATETIME,
  remarks        NVARCHAR(500)
);
CREATE INDEX IX_t_s_order_detail_orderid ON t_s_order_detail (orderid);

CREATE TABLE t_s_order_pay (
  payid          NVARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        NVARCHAR(30),
  posid          NVARCHAR(20),
  paymentmethod  INT NOT NULL DEFAULT 0,
  paymenttype    INT NOT NULL DEFAULT 0,
  userid         NVARCHAR(50),
  offline        INT NOT NULL DEFAULT 0,
  paytime        DATETIME,
  moneypaid      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneyback      DECIMAL(18,4) NOT NULL DEFAULT 0,
  upload         INT NOT NULL DEFAULT 0,
  uptime         DATETIME,
  recno          NVARCHAR(64),
  remarks        NVARCHAR(500),
  upcount        INT NOT NULL DEFAULT 0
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
  recordcount    INT NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  sign           INT NOT NULL DEFAULT 0,
  valid          INT NOT NULL DEFAULT 0,
  sign_pay       INT NOT NULL DEFAULT 0,
  sign_detail    INT NOT NULL DEFAULT 0,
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
  inputmethod    INT NOT NULL DEFAULT 0,
  inputinfo      NVARCHAR(200),
  upcount        INT NOT NULL DEFAULT 0,
  upload         INT NOT NULL DEFAULT 0,
  uptime         DATETIME,
  remarks        NVARCHAR(500)
);
CREATE INDEX IX_t_s_order_detail_his_orderid ON t_s_order_detail_his (orderid);

CREATE TABLE t_s_order_pay_his (
  payid          NVARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        NVARCHAR(30),
  posid          NVARCHAR(20),
  paymentmethod  INT NOT NULL DEFAULT 0,
  paymenttype    INT NOT NULL DEFAULT 0,
  userid         NVARCHAR(50),
  offline        INT NOT NULL DEFAULT 0,
  paytime        DATETIME,
  moneypaid      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneyback      DECIMAL(18,4) NOT NULL DEFAULT 0,
  upload         INT NOT NULL DEFAULT 0,
  uptime         DATETIME,
  recno          NVARCHAR(64),
  remarks        NVARCHAR(500),
  upcount        INT NOT NULL DEFAULT 0
);
CREATE INDEX IX_t_s_order_pay_his_orderid ON t_s_order_pay_his (orderid);

-- ---------------------------------------------------------------- consumption records

CREATE TABLE T_C_DetailRec (
  fCode           INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fKey            NVARCHAR(50),
  fType           TINYINT NOT NULL DEFAULT 0,
  fWaresCode      NVARCHAR(50),
  fTagCode        NVARCHAR(50),
  fTagClassCode   INT NOT NULL DEFAULT 0,
  fCount          DECIMAL(18,4) NOT NULL DEFAULT 0,
  fUnitPrice      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneySum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyDisCount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMOld       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMNew       DECIMAL(18,4) NOT NULL DEFAULT 0,
  ffktime         INT NOT NULL DEFAULT 0,
  fConsTime       DATETIME,
  fSign           TINYINT NOT NULL DEFAULT 0,
  fUpload         TINYINT NOT NULL DEFAULT 0,
  fUpTime         DATETIME,
  fResKey         NVARCHAR(100),
  fGuid           NVARCHAR(50)
);
CREATE INDEX IX_T_C_DetailRec_fKey ON T_C_DetailRec (fKey);

CREATE TABLE T_C_TotalRec (
  fCode           INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fKey            NVARCHAR(50),
  fPOSCode        NVARCHAR(20),
  fMoneySum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyDisCount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyPaid      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyBack      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fPayType        TINYINT NOT NULL DEFAULT 0,
  fConsTime       DATETIME,
  fOperCode       INT NOT NULL DEFAULT 0,
  fCardNo         NVARCHAR(50),
  fCardPhysical   NVARCHAR(50),
  ffktime         INT NOT NULL DEFAULT 0,
  fCardMOld       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMNew       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fDetailCount    DECIMAL(18,4) NOT NULL DEFAULT 0,
  fSign           TINYINT NOT NULL DEFAULT 0,
  fUpload         TINYINT NOT NULL DEFAULT 0,
  fUpTime         DATETIME,
  fResKey         NVARCHAR(100),
  fBack           INT NOT NULL DEFAULT 0,
  fUpInfo         NVARCHAR(500),
  fLocalNo        NVARCHAR(50),
  fRecNo          NVARCHAR(64),
  fWxCode         NVARCHAR(100),
  ftableno        NVARCHAR(20),
  ftablename      NVARCHAR(50),
  fUploadDetail   INT NOT NULL DEFAULT 0,
  fUpTimeDetail   DATETIME
);
CREATE INDEX IX_T_C_TotalRec_fKey ON T_C_TotalRec (fKey);
CREATE INDEX IX_T_C_TotalRec_Upload ON T_C_TotalRec (fPayType, fSign, fUpload, fUploadDetail);

-- Terminal events and alerts, stored by UP_InsEvent / UP_InsAlert as the
-- terminal sent them (the weight is the text it was given).
CREATE TABLE T_C_Event (
  fCode     INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  fEventID  NVARCHAR(50),
  fPOSID    NVARCHAR(50),
  fTag      NVARCHAR(50),
  fWeight   NVARCHAR(50),
  fTime     DATETIME NOT NULL
);
CREATE INDEX IX_T_C_Event_fTime ON T_C_Event (fTime);

CREATE TABLE T_C_Alert (
  fCode     INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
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
  FClientID    INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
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
  fKeyID     INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  FEvent     NVARCHAR(500),
  Ftype      NVARCHAR(10),
  FMOdule    NVARCHAR(50),
  Fdatetime  DATETIME
);
GO

-- ---------------------------------------------------------------- procedures

-- Stores or replaces the tray's link (@Type 0) and books the dish as sold on
-- today's stock board of that terminal, or releases the tray (@Type 1).
-- @Ret: @Type 0 "0" stored, "1" replaced an earlier link; @Type 1 "0"
-- released, "1" the tray had no link; "2" refused (no tag, or an unknown type).
CREATE PROCEDURE SP_SetRFIDLink
  @POSID       NVARCHAR(50),
  @UID         NVARCHAR(50),
  @DishID      NVARCHAR(50),
  @UnitPrice   DECIMAL(18,4),
  @Measure     DECIMAL(18,4),
  @TotalPrice  DECIMAL(18,4),
  @Type        INT,
  @Ret         NVARCHAR(50) OUTPUT
AS
BEGIN
  SET NOCOUNT ON;
  SET XACT_ABORT ON;
  DECLARE @Now DATETIME = GETDATE();
  DECLARE @Day DATETIME = CAST(CAST(GETDATE() AS DATE) AS DATETIME);

  IF ISNULL(@UID, N'') = N'' OR @Type IS NULL OR @Type NOT IN (0, 1)
  BEGIN
    SET @Ret = N'2';
    RETURN;
  END;

  IF @Type = 0
  BEGIN
    BEGIN TRANSACTION;
    -- UPDLOCK + HOLDLOCK also lock the missing key, so two first weighings of
    -- one tray cannot both insert.
    UPDATE T_B_RfidLink WITH (UPDLOCK, HOLDLOCK)
       SET fPOSID = ISNULL(@POSID, N''), fDishID = ISNULL(@DishID, N''),
           fUnitPrice = ISNULL(@UnitPrice, 0), fMeasure = ISNULL(@Measure, 0),
           fTotalPrice = ISNULL(@TotalPrice, 0), fDate = @Now
     WHERE fUID = @UID;
    IF @@ROWCOUNT > 0
      SET @Ret = N'1';
    ELSE
    BEGIN
      INSERT INTO T_B_RfidLink (fPOSID, fUID, fDishID, fUnitPrice, fMeasure, fTotalPrice, fDate)
      VALUES (ISNULL(@POSID, N''), @UID, ISNULL(@DishID, N''), ISNULL(@UnitPrice, 0), ISNULL(@Measure, 0),
              ISNULL(@TotalPrice, 0), @Now);
      SET @Ret = N'0';
    END;

    -- "000000" prices an item without a dish: nothing to book.
    IF ISNULL(@DishID, N'') <> N'' AND @DishID <> N'000000'
    BEGIN
      UPDATE T_B_RfidBoard WITH (UPDLOCK, HOLDLOCK)
         SET fCount_Sale = fCount_Sale + 1, fCount_Surplus = fCount_Surplus - 1
       WHERE fDate = @Day AND fPOSID = ISNULL(@POSID, N'') AND fDishID = @DishID;
      IF @@ROWCOUNT = 0
        INSERT INTO T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Sale, fCount_Surplus)
        VALUES (@Day, ISNULL(@POSID, N''), @DishID, 1, -1);
    END;
    COMMIT TRANSACTION;
  END
  ELSE
  BEGIN
    DELETE FROM T_B_RfidLink WHERE fUID = @UID;
    SET @Ret = CASE WHEN @@ROWCOUNT > 0 THEN N'0' ELSE N'1' END;
  END;
END;
GO

-- The next number of the series named by @Key, from 1. The locked update
-- serialises callers of one series, so no number is handed out twice.
CREATE PROCEDURE UP_NewOrderID
  @Key  NVARCHAR(50),
  @Ret  NVARCHAR(50) OUTPUT
AS
BEGIN
  SET NOCOUNT ON;
  SET XACT_ABORT ON;
  DECLARE @Value BIGINT;
  SET @Key = ISNULL(@Key, N'');

  BEGIN TRANSACTION;
  UPDATE T_B_OrderSeq WITH (UPDLOCK, HOLDLOCK)
     SET @Value = fValue = fValue + 1
   WHERE fKey = @Key;
  IF @@ROWCOUNT = 0
  BEGIN
    SET @Value = 1;
    INSERT INTO T_B_OrderSeq (fKey, fValue) VALUES (@Key, @Value);
  END;
  COMMIT TRANSACTION;

  SET @Ret = CAST(@Value AS NVARCHAR(50));
END;
GO

-- Moves the orders of earlier days that are finished (settled or closed,
-- payment and lines reported, no face payment still waiting for its upload)
-- to the history tables together with their lines and payments. Orders still
-- open or with a report pending stay, so nothing is archived before the
-- service has done its work on it. @Ret "0" when done.
CREATE PROCEDURE UP_Order_DoRecord
  @Ret  NVARCHAR(50) OUTPUT
AS
BEGIN
  SET NOCOUNT ON;
  SET XACT_ABORT ON;
  DECLARE @Today DATETIME = CAST(CAST(GETDATE() AS DATE) AS DATETIME);
  DECLARE @Done TABLE (orderid NVARCHAR(30) NOT NULL PRIMARY KEY);

  BEGIN TRANSACTION;
  INSERT INTO @Done (orderid)
  SELECT O.orderid FROM t_s_order_active O WITH (UPDLOCK, HOLDLOCK)
   WHERE O.createtime < @Today
     AND O.sign <> 0 AND O.sign_pay <> 0 AND O.sign_detail <> 0
     AND NOT EXISTS (SELECT 1 FROM t_s_order_pay P
                      WHERE P.orderid = O.orderid AND P.paymenttype = 98 AND P.upload = 0);

  INSERT INTO t_s_order_detail_his (detailid, orderid, posid, warescode, uuid, amount, unitprice, moneysum,
                                    moneydiscount, moneycons, inputmethod, inputinfo, upcount, upload, uptime, remarks)
  SELECT D.detailid, D.orderid, D.posid, D.warescode, D.uuid, D.amount, D.unitprice, D.moneysum,
         D.moneydiscount, D.moneycons, D.inputmethod, D.inputinfo, D.upcount, D.upload, D.uptime, D.remarks
    FROM t_s_order_detail D JOIN @Done T ON T.orderid = D.orderid;

  INSERT INTO t_s_order_pay_his (payid, orderid, posid, paymentmethod, paymenttype, userid, offline, paytime,
                                 moneypaid, moneycons, moneyback, upload, uptime, recno, remarks, upcount)
  SELECT P.payid, P.orderid, P.posid, P.paymentmethod, P.paymenttype, P.userid, P.offline, P.paytime,
         P.moneypaid, P.moneycons, P.moneyback, P.upload, P.uptime, P.recno, P.remarks, P.upcount
    FROM t_s_order_pay P JOIN @Done T ON T.orderid = P.orderid;

  INSERT INTO t_s_order_active_his (orderid, cid, createtime, endtime, mealid, recordcount, moneysum,
                                    moneydiscount, moneycons, sign, valid, sign_pay, sign_detail, remarks)
  SELECT O.orderid, O.cid, O.createtime, O.endtime, O.mealid, O.recordcount, O.moneysum,
         O.moneydiscount, O.moneycons, O.sign, O.valid, O.sign_pay, O.sign_detail, O.remarks
    FROM t_s_order_active O JOIN @Done T ON T.orderid = O.orderid;

  DELETE D FROM t_s_order_detail D JOIN @Done T ON T.orderid = D.orderid;
  DELETE P FROM t_s_order_pay P JOIN @Done T ON T.orderid = P.orderid;
  DELETE O FROM t_s_order_active O JOIN @Done T ON T.orderid = O.orderid;
  COMMIT TRANSACTION;

  SET @Ret = N'0';
END;
GO

-- A terminal event, stored as sent. @Ret "0" when stored.
CREATE PROCEDURE UP_InsEvent
  @Eventid  NVARCHAR(50),
  @posid    NVARCHAR(50),
  @tag      NVARCHAR(50),
  @weight   NVARCHAR(50),
  @Ret      NVARCHAR(50) OUTPUT
AS
BEGIN
  SET NOCOUNT ON;
  INSERT INTO T_C_Event (fEventID, fPOSID, fTag, fWeight, fTime)
  VALUES (@Eventid, @posid, @tag, @weight, GETDATE());
  SET @Ret = N'0';
END;
GO

-- A terminal alert, stored as sent. @Ret "0" when stored.
CREATE PROCEDURE UP_InsAlert
  @Eventid  NVARCHAR(50),
  @posid    NVARCHAR(50),
  @tag      NVARCHAR(50),
  @weight   NVARCHAR(50),
  @Ret      NVARCHAR(50) OUTPUT
AS
BEGIN
  SET NOCOUNT ON;
  INSERT INTO T_C_Alert (fEventID, fPOSID, fTag, fWeight, fTime)
  VALUES (@Eventid, @posid, @tag, @weight, GETDATE());
  SET @Ret = N'0';
END;
GO
