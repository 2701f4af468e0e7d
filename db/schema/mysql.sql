-- Canteen database for MySQL / MariaDB.
--
-- Load it with the command-line client into the database the service uses:
--   mariadb -h HOST -P PORT -u USER -p DATABASE < mysql.sql
-- Re-runnable: every object is dropped first, so running it again empties
-- the database. Text is utf8mb4; date-times keep milliseconds (DATETIME(3)).
-- Any lower_case_table_names works: the service respells the table names its
-- statements use (T_B_DISH_CLASS, T_B_Dish_CLASS) to the spellings below.
--
-- The stored procedures name their parameters without "@" (MariaDB has no
-- such prefix); the outcome is the last parameter, OUT Ret.

SET NAMES utf8mb4;

DROP VIEW IF EXISTS V_B_PosBinds;

DROP PROCEDURE IF EXISTS SP_SetRFIDLink;
DROP PROCEDURE IF EXISTS UP_NewOrderID;
DROP PROCEDURE IF EXISTS UP_Order_DoRecord;
DROP PROCEDURE IF EXISTS UP_InsEvent;
DROP PROCEDURE IF EXISTS UP_InsAlert;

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
  fCode   INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fKey    VARCHAR(50) NOT NULL,
  fValue  VARCHAR(200)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_MAXID_fKey ON T_B_MAXID (fKey);

-- One row per number series of UP_NewOrderID (the key carries the prefix and
-- the day, so every day starts again at 1).
CREATE TABLE T_B_OrderSeq (
  fKey    VARCHAR(50) NOT NULL PRIMARY KEY,
  fValue  BIGINT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------- dishes

CREATE TABLE T_B_Dish (
  fKeyID       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fDishID      VARCHAR(50) NOT NULL,
  fDishName    VARCHAR(100),
  fDishUnit    VARCHAR(20),
  fDishPrice   DECIMAL(18,4) NOT NULL DEFAULT 0,
  fBarCode     VARCHAR(50),
  fSimpleCode  VARCHAR(50),
  ffclassID    VARCHAR(50),
  fcclassID    VARCHAR(50),
  ffclassName  VARCHAR(50),
  fcclassName  VARCHAR(50),
  fRemark      VARCHAR(200),
  fGuid        VARCHAR(50),
  fpicture     VARCHAR(255),
  fLocal       INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_Dish_fDishID ON T_B_Dish (fDishID);
CREATE INDEX IX_T_B_Dish_fGuid ON T_B_Dish (fGuid);

-- A code may stand twice (as a first- and a second-level class), so the code
-- is no key.
CREATE TABLE T_B_DISH_CLASS (
  fKeyID       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fclassID     VARCHAR(50) NOT NULL,
  fclassname   VARCHAR(50),
  fclasslevel  INT NOT NULL DEFAULT 0,
  ffaCode      VARCHAR(50)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE T_B_DISH_Nut (
  fKeyID         INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fDishID        VARCHAR(50) NOT NULL,
  fType          INT NOT NULL DEFAULT 0,
  fClairol       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fProtein       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCarbohydrate  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fFat           DECIMAL(18,4) NOT NULL DEFAULT 0,
  fna            DECIMAL(18,4) NOT NULL DEFAULT 0,
  fca            DECIMAL(18,4) NOT NULL DEFAULT 0,
  fJson          MEDIUMTEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_DISH_Nut_fDishID ON T_B_DISH_Nut (fDishID);

-- ---------------------------------------------------------------- meals

CREATE TABLE T_B_MealSet (
  fMeal_Id     VARCHAR(20) NOT NULL PRIMARY KEY,
  fMeal_Name   VARCHAR(50),
  fBegin_Time  DATETIME(3),
  fEnd_Time    DATETIME(3),
  fLimitBc     INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- fDeviceCode is numeric: 0 is the arrangement shared by all terminals.
CREATE TABLE T_B_Dish_AR (
  fKeyID       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fDishID      VARCHAR(50) NOT NULL,
  fMealCode    VARCHAR(20) NOT NULL,
  fDishShow    INT NOT NULL DEFAULT 0,
  fDefRank     INT NOT NULL DEFAULT 0,
  fDeviceCode  BIGINT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_Dish_AR_fDefRank ON T_B_Dish_AR (fDefRank);
CREATE INDEX IX_T_B_Dish_AR_fMealCode ON T_B_Dish_AR (fMealCode, fDeviceCode);

CREATE TABLE T_B_DefaultWares (
  fCode       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fMealCode   VARCHAR(20),
  fWaresCode  VARCHAR(50),
  fNo         INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------- terminals

-- A terminal's registration. FMatchId is its device code (numeric; 0 until
-- an operator pairs it); the name and group come from T_B_Match.
CREATE TABLE T_B_DeviceDentified (
  fKeyID    INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fSnNum    VARCHAR(50) NOT NULL,
  FType     INT NOT NULL DEFAULT 0,
  FPosid    VARCHAR(20),
  FMatchId  BIGINT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_DeviceDentified_fSnNum ON T_B_DeviceDentified (fSnNum);
CREATE INDEX IX_T_B_DeviceDentified_FMatchId ON T_B_DeviceDentified (FMatchId);

CREATE TABLE T_B_Match (
  fKeyID      INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  FMatchID    BIGINT NOT NULL,
  FGroupID    INT,
  FMatchName  VARCHAR(50)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_Match_FMatchID ON T_B_Match (FMatchID);

-- Load limits of a scale, by terminal number.
CREATE TABLE T_B_DeviceParameter (
  fKeyID     INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  FId        INT NOT NULL,
  minLoad    DECIMAL(18,3) NOT NULL DEFAULT 500,
  maxLoad    DECIMAL(18,3) NOT NULL DEFAULT 40000,
  earlyLoad  DECIMAL(18,3) NOT NULL DEFAULT 5000
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_DeviceParameter_FId ON T_B_DeviceParameter (FId);

-- POS and control terminals.
CREATE TABLE T_B_Pos (
  fKeyID    INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fSN       VARCHAR(50) NOT NULL,
  fPosID    VARCHAR(20),
  fPosName  VARCHAR(50),
  fPosType  INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_Pos_fSN ON T_B_Pos (fSN);

CREATE TABLE T_B_Group (
  FGroupId    INT NOT NULL PRIMARY KEY,
  FGroupName  VARCHAR(50),
  FPlatUUID   VARCHAR(50)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The dining tables as the service reads them. Parameters of a missing row
-- fall back to the limits a scale without settings uses.
CREATE OR REPLACE VIEW V_B_PosBinds AS
SELECT D.fKeyID                                      AS fKeyID,
       D.fSnNum                                      AS fsnNum,
       D.FPosid                                      AS fposid,
       CAST(D.FMatchId AS CHAR(20) CHARACTER SET utf8mb4)                  AS fdeviceCode,
       IFNULL(M.FMatchName, '')                      AS fdeviceName,
       IFNULL(CAST(M.FGroupID AS CHAR(20) CHARACTER SET utf8mb4), '')      AS fGroupCode,
       IFNULL(G.FGroupName, '')                      AS fGroupName,
       D.FType                                       AS FType,
       IFNULL(P.minLoad, 500)                        AS minLoad,
       IFNULL(P.maxLoad, 40000)                      AS maxLoad,
       IFNULL(P.earlyLoad, 5000)                     AS earlyLoad
  FROM T_B_DeviceDentified D
  LEFT JOIN T_B_Match M ON M.FMatchID = D.FMatchId
  LEFT JOIN T_B_Group G ON G.FGroupId = M.FGroupID
  LEFT JOIN T_B_DeviceParameter P ON CAST(P.FId AS CHAR(20) CHARACTER SET utf8mb4) = D.FPosid;

-- ---------------------------------------------------------------- tags

CREATE TABLE T_B_RfidTag (
  fKeyID      INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fUID        VARCHAR(50) NOT NULL,
  fClassCode  INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_RfidTag_fUID ON T_B_RfidTag (fUID);

-- fWeight: the empty tray, in the unit of the terminals' weights (grams).
CREATE TABLE T_B_RfidTagClass (
  fCode     INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fName     VARCHAR(50),
  fUse      INT NOT NULL DEFAULT 1,
  fPopCode  INT NOT NULL DEFAULT 0,
  fWeight   INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- fMealID is a plain meal id (T_B_MealSet.fMeal_Id), not a weekday meal code.
CREATE TABLE T_B_RfidTagClassPre (
  fCode       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fClassCode  INT NOT NULL,
  fMealID     VARCHAR(20) NOT NULL,
  fDishID     VARCHAR(50)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_RfidTagClassPre_Class ON T_B_RfidTagClassPre (fClassCode, fMealID);

-- The tray's link: at most one per tag, written only by SP_SetRFIDLink.
-- fPOSID is the device code of the terminal that priced the weighing.
CREATE TABLE T_B_RfidLink (
  fKeyID       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fPOSID       VARCHAR(50),
  fUID         VARCHAR(50) NOT NULL,
  fDishID      VARCHAR(50),
  fUnitPrice   DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMeasure     DECIMAL(18,4) NOT NULL DEFAULT 0,
  fTotalPrice  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fDate        DATETIME(3) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE UNIQUE INDEX UX_T_B_RfidLink_fUID ON T_B_RfidLink (fUID);
CREATE INDEX IX_T_B_RfidLink_fDate ON T_B_RfidLink (fDate);

-- The stock board: one row per day, terminal (device code) and dish. fDate is
-- the day (midnight).
CREATE TABLE T_B_RfidBoard (
  fKeyID          INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fDate           DATETIME(3) NOT NULL,
  fPOSID          VARCHAR(50) NOT NULL,
  fDishID         VARCHAR(50) NOT NULL,
  fCount_Total    INT NOT NULL DEFAULT 0,
  fCount_Sale     INT NOT NULL DEFAULT 0,
  fCount_Reset    INT NOT NULL DEFAULT 0,
  fCount_Surplus  INT NOT NULL DEFAULT 0,
  fCount_Clear    INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE UNIQUE INDEX UX_T_B_RfidBoard_Day ON T_B_RfidBoard (fDate, fPOSID, fDishID);

-- The write-ahead journals of the service: per journal (named by its id) the
-- sequence number of the last record written, set in the same transaction as
-- the records, so a replay after a crash skips what is already in.
CREATE TABLE t_s_job_mark (
  fName  VARCHAR(64) NOT NULL PRIMARY KEY,
  fSeq   BIGINT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE t_s_tag_manager (
  mrid  INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name  VARCHAR(50),
  tag   VARCHAR(50)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_t_s_tag_manager_tag ON t_s_tag_manager (tag);

-- ---------------------------------------------------------------- accounts and orders

CREATE TABLE t_s_user_base (
  cid             VARCHAR(50) NOT NULL PRIMARY KEY,
  name            VARCHAR(50),
  sex             SMALLINT NOT NULL DEFAULT 0,
  employeecode    VARCHAR(50),
  mobile          VARCHAR(30),
  iccode          VARCHAR(50),
  balance         DECIMAL(18,4) NOT NULL DEFAULT 0,
  state           INT NOT NULL DEFAULT 0,
  lastupdatetime  DATETIME(3)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE t_s_user_active (
  orderid          VARCHAR(30) NOT NULL PRIMARY KEY,
  cid              VARCHAR(50),
  tag              VARCHAR(50),
  posid            VARCHAR(20),
  recognizemethod  INT NOT NULL DEFAULT 0,
  bindingtime      DATETIME(3),
  lasttime         DATETIME(3)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_t_s_user_active_tag ON t_s_user_active (tag);
CREATE INDEX IX_t_s_user_active_cid ON t_s_user_active (cid);

CREATE TABLE t_s_order_active (
  orderid        VARCHAR(30) NOT NULL PRIMARY KEY,
  cid            VARCHAR(50),
  createtime     DATETIME(3),
  endtime        DATETIME(3),
  mealid         VARCHAR(20),
  recordcount    INT NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  sign           INT NOT NULL DEFAULT 0,
  valid          INT NOT NULL DEFAULT 0,
  sign_pay       INT NOT NULL DEFAULT 0,
  sign_detail    INT NOT NULL DEFAULT 0,
  remarks        VARCHAR(500)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_t_s_order_active_cid ON t_s_order_active (cid, mealid);
CREATE INDEX IX_t_s_order_active_mealid ON t_s_order_active (mealid);
CREATE INDEX IX_t_s_order_active_createtime ON t_s_order_active (createtime);

CREATE TABLE t_s_order_detail (
  detailid       VARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        VARCHAR(30),
  posid          VARCHAR(20),
  warescode      VARCHAR(50),
  uuid           VARCHAR(50),
  amount         DECIMAL(18,4) NOT NULL DEFAULT 0,
  unitprice      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  inputmethod    INT NOT NULL DEFAULT 0,
  inputinfo      VARCHAR(200),
  upcount        INT NOT NULL DEFAULT 0,
  upload         INT NOT NULL DEFAULT 0,
  uptime         DATETIME(3),
  remarks        VARCHAR(500)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_t_s_order_detail_orderid ON t_s_order_detail (orderid);

CREATE TABLE t_s_order_pay (
  payid          VARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        VARCHAR(30),
  posid          VARCHAR(20),
  paymentmethod  INT NOT NULL DEFAULT 0,
  paymenttype    INT NOT NULL DEFAULT 0,
  userid         VARCHAR(50),
  offline        INT NOT NULL DEFAULT 0,
  paytime        DATETIME(3),
  moneypaid      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneyback      DECIMAL(18,4) NOT NULL DEFAULT 0,
  upload         INT NOT NULL DEFAULT 0,
  uptime         DATETIME(3),
  recno          VARCHAR(64),
  remarks        VARCHAR(500),
  upcount        INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_t_s_order_pay_orderid ON t_s_order_pay (orderid);
CREATE INDEX IX_t_s_order_pay_upload ON t_s_order_pay (paymenttype, upload);

-- History of finished days, filled by UP_Order_DoRecord: the live tables'
-- columns, unchanged.
CREATE TABLE t_s_order_active_his (
  orderid        VARCHAR(30) NOT NULL PRIMARY KEY,
  cid            VARCHAR(50),
  createtime     DATETIME(3),
  endtime        DATETIME(3),
  mealid         VARCHAR(20),
  recordcount    INT NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  sign           INT NOT NULL DEFAULT 0,
  valid          INT NOT NULL DEFAULT 0,
  sign_pay       INT NOT NULL DEFAULT 0,
  sign_detail    INT NOT NULL DEFAULT 0,
  remarks        VARCHAR(500)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_t_s_order_active_his_createtime ON t_s_order_active_his (createtime);

CREATE TABLE t_s_order_detail_his (
  detailid       VARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        VARCHAR(30),
  posid          VARCHAR(20),
  warescode      VARCHAR(50),
  uuid           VARCHAR(50),
  amount         DECIMAL(18,4) NOT NULL DEFAULT 0,
  unitprice      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneysum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneydiscount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  inputmethod    INT NOT NULL DEFAULT 0,
  inputinfo      VARCHAR(200),
  upcount        INT NOT NULL DEFAULT 0,
  upload         INT NOT NULL DEFAULT 0,
  uptime         DATETIME(3),
  remarks        VARCHAR(500)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_t_s_order_detail_his_orderid ON t_s_order_detail_his (orderid);

CREATE TABLE t_s_order_pay_his (
  payid          VARCHAR(30) NOT NULL PRIMARY KEY,
  orderid        VARCHAR(30),
  posid          VARCHAR(20),
  paymentmethod  INT NOT NULL DEFAULT 0,
  paymenttype    INT NOT NULL DEFAULT 0,
  userid         VARCHAR(50),
  offline        INT NOT NULL DEFAULT 0,
  paytime        DATETIME(3),
  moneypaid      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneycons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  moneyback      DECIMAL(18,4) NOT NULL DEFAULT 0,
  upload         INT NOT NULL DEFAULT 0,
  uptime         DATETIME(3),
  recno          VARCHAR(64),
  remarks        VARCHAR(500),
  upcount        INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_t_s_order_pay_his_orderid ON t_s_order_pay_his (orderid);

-- ---------------------------------------------------------------- consumption records

CREATE TABLE T_C_DetailRec (
  fCode           INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fKey            VARCHAR(50),
  fType           TINYINT NOT NULL DEFAULT 0,
  fWaresCode      VARCHAR(50),
  fTagCode        VARCHAR(50),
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
  fConsTime       DATETIME(3),
  fSign           TINYINT NOT NULL DEFAULT 0,
  fUpload         TINYINT NOT NULL DEFAULT 0,
  fUpTime         DATETIME(3),
  fResKey         VARCHAR(100),
  fGuid           VARCHAR(50)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_C_DetailRec_fKey ON T_C_DetailRec (fKey);

CREATE TABLE T_C_TotalRec (
  fCode           INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fKey            VARCHAR(50),
  fPOSCode        VARCHAR(20),
  fMoneySum       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyDisCount  DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyPaid      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fMoneyBack      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fPayType        TINYINT NOT NULL DEFAULT 0,
  fConsTime       DATETIME(3),
  fOperCode       INT NOT NULL DEFAULT 0,
  fCardNo         VARCHAR(50),
  fCardPhysical   VARCHAR(50),
  ffktime         INT NOT NULL DEFAULT 0,
  fCardMOld       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMCons      DECIMAL(18,4) NOT NULL DEFAULT 0,
  fCardMNew       DECIMAL(18,4) NOT NULL DEFAULT 0,
  fDetailCount    DECIMAL(18,4) NOT NULL DEFAULT 0,
  fSign           TINYINT NOT NULL DEFAULT 0,
  fUpload         TINYINT NOT NULL DEFAULT 0,
  fUpTime         DATETIME(3),
  fResKey         VARCHAR(100),
  fBack           INT NOT NULL DEFAULT 0,
  fUpInfo         VARCHAR(500),
  fLocalNo        VARCHAR(50),
  fRecNo          VARCHAR(64),
  fWxCode         VARCHAR(100),
  ftableno        VARCHAR(20),
  ftablename      VARCHAR(50),
  fUploadDetail   INT NOT NULL DEFAULT 0,
  fUpTimeDetail   DATETIME(3)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_C_TotalRec_fKey ON T_C_TotalRec (fKey);
CREATE INDEX IX_T_C_TotalRec_Upload ON T_C_TotalRec (fPayType, fSign, fUpload, fUploadDetail);

-- Terminal events and alerts, stored by UP_InsEvent / UP_InsAlert as the
-- terminal sent them (the weight is the text it was given).
CREATE TABLE T_C_Event (
  fCode     INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fEventID  VARCHAR(50),
  fPOSID    VARCHAR(50),
  fTag      VARCHAR(50),
  fWeight   VARCHAR(50),
  fTime     DATETIME(3) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_C_Event_fTime ON T_C_Event (fTime);

CREATE TABLE T_C_Alert (
  fCode     INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fEventID  VARCHAR(50),
  fPOSID    VARCHAR(50),
  fTag      VARCHAR(50),
  fWeight   VARCHAR(50),
  fTime     DATETIME(3) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_C_Alert_fTime ON T_C_Alert (fTime);

-- ---------------------------------------------------------------- API clients

-- FGroupID: the terminal groups the client may see, as "[1][2]".
CREATE TABLE T_B_Client (
  FClientID    INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  FClientCode  VARCHAR(64) NOT NULL,
  FClientName  VARCHAR(100),
  FCharger     VARCHAR(50),
  FYXQ         DATETIME(3),
  FToken       VARCHAR(64),
  FYXQ2        DATETIME(3),
  FCreate      DATETIME(3),
  FGroupID     VARCHAR(200)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_T_B_Client_FClientCode ON T_B_Client (FClientCode);

CREATE TABLE T_B_LOG (
  fKeyID     INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  FEvent     VARCHAR(500),
  Ftype      VARCHAR(10),
  FMOdule    VARCHAR(50),
  Fdatetime  DATETIME(3)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------- procedures

DELIMITER $$

-- Stores or replaces the tray's link (Type 0) and books the dish as sold on
-- today's stock board of that terminal, or releases the tray (Type 1).
-- Ret: Type 0 "0" stored, "1" replaced an earlier link; Type 1 "0" released,
-- "1" the tray had no link; "2" refused (no tag, or an unknown type).
CREATE PROCEDURE SP_SetRFIDLink(
  IN POSID       VARCHAR(50),
  IN UID         VARCHAR(50),
  IN DishID      VARCHAR(50),
  IN UnitPrice   DECIMAL(18,4),
  IN Measure     DECIMAL(18,4),
  IN TotalPrice  DECIMAL(18,4),
  IN `Type`      INT,
  OUT Ret        VARCHAR(50))
BEGIN
  DECLARE vHad INT DEFAULT 0;
  DECLARE vNow DATETIME(3) DEFAULT NOW(3);
  -- Called inside the caller's transaction (a batch of journal records), the
  -- procedure joins it: START TRANSACTION there would commit the batch so far.
  DECLARE vOwn INT DEFAULT (@@autocommit = 1 AND @@in_transaction = 0);
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    RESIGNAL;
  END;

  IF UID IS NULL OR UID = '' OR `Type` IS NULL OR `Type` NOT IN (0, 1) THEN
    SET Ret = '2';
  ELSEIF `Type` = 0 THEN
    IF vOwn THEN
      START TRANSACTION;
    END IF;
    SELECT COUNT(*) INTO vHad FROM T_B_RfidLink WHERE fUID = UID;
    INSERT INTO T_B_RfidLink (fPOSID, fUID, fDishID, fUnitPrice, fMeasure, fTotalPrice, fDate)
    VALUES (IFNULL(POSID, ''), UID, IFNULL(DishID, ''), IFNULL(UnitPrice, 0), IFNULL(Measure, 0),
            IFNULL(TotalPrice, 0), vNow)
    ON DUPLICATE KEY UPDATE
      fPOSID = VALUES(fPOSID), fDishID = VALUES(fDishID), fUnitPrice = VALUES(fUnitPrice),
      fMeasure = VALUES(fMeasure), fTotalPrice = VALUES(fTotalPrice), fDate = VALUES(fDate);
    -- "000000" prices an item without a dish: nothing to book.
    IF IFNULL(DishID, '') <> '' AND DishID <> '000000' THEN
      INSERT INTO T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Sale, fCount_Surplus)
      VALUES (CURDATE(), IFNULL(POSID, ''), DishID, 1, -1)
      ON DUPLICATE KEY UPDATE fCount_Sale = fCount_Sale + 1, fCount_Surplus = fCount_Surplus - 1;
    END IF;
    IF vOwn THEN
      COMMIT;
    END IF;
    SET Ret = IF(vHad > 0, '1', '0');
  ELSE
    DELETE FROM T_B_RfidLink WHERE fUID = UID;
    SET Ret = IF(ROW_COUNT() > 0, '0', '1');
  END IF;
END$$

-- The next number of the series named by Key, from 1. One atomic statement:
-- concurrent callers never get the same number.
CREATE PROCEDURE UP_NewOrderID(
  IN `Key`  VARCHAR(50),
  OUT Ret   VARCHAR(50))
BEGIN
  INSERT INTO T_B_OrderSeq (fKey, fValue) VALUES (IFNULL(`Key`, ''), LAST_INSERT_ID(1))
  ON DUPLICATE KEY UPDATE fValue = LAST_INSERT_ID(fValue + 1);
  SET Ret = CAST(LAST_INSERT_ID() AS CHAR);
END$$

-- Moves the orders of earlier days that are finished (settled or closed,
-- payment and lines reported, no face payment still waiting for its upload)
-- to the history tables together with their lines and payments. Orders still
-- open or with a report pending stay, so nothing is archived before the
-- service has done its work on it. Ret "0" when done.
CREATE PROCEDURE UP_Order_DoRecord(
  OUT Ret  VARCHAR(50))
BEGIN
  DECLARE vToday DATETIME(3) DEFAULT CURDATE();
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    DROP TEMPORARY TABLE IF EXISTS tmp_OrderDone;
    RESIGNAL;
  END;

  DROP TEMPORARY TABLE IF EXISTS tmp_OrderDone;
  CREATE TEMPORARY TABLE tmp_OrderDone (orderid VARCHAR(30) NOT NULL PRIMARY KEY)
    ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

  START TRANSACTION;
  INSERT INTO tmp_OrderDone (orderid)
  SELECT O.orderid FROM t_s_order_active O
   WHERE O.createtime < vToday
     AND O.sign <> 0 AND O.sign_pay <> 0 AND O.sign_detail <> 0
     AND NOT EXISTS (SELECT 1 FROM t_s_order_pay P
                      WHERE P.orderid = O.orderid AND P.paymenttype = 98 AND P.upload = 0)
  FOR UPDATE;

  INSERT INTO t_s_order_detail_his (detailid, orderid, posid, warescode, uuid, amount, unitprice, moneysum,
                                    moneydiscount, moneycons, inputmethod, inputinfo, upcount, upload, uptime, remarks)
  SELECT D.detailid, D.orderid, D.posid, D.warescode, D.uuid, D.amount, D.unitprice, D.moneysum,
         D.moneydiscount, D.moneycons, D.inputmethod, D.inputinfo, D.upcount, D.upload, D.uptime, D.remarks
    FROM t_s_order_detail D JOIN tmp_OrderDone T ON T.orderid = D.orderid;

  INSERT INTO t_s_order_pay_his (payid, orderid, posid, paymentmethod, paymenttype, userid, offline, paytime,
                                 moneypaid, moneycons, moneyback, upload, uptime, recno, remarks, upcount)
  SELECT P.payid, P.orderid, P.posid, P.paymentmethod, P.paymenttype, P.userid, P.offline, P.paytime,
         P.moneypaid, P.moneycons, P.moneyback, P.upload, P.uptime, P.recno, P.remarks, P.upcount
    FROM t_s_order_pay P JOIN tmp_OrderDone T ON T.orderid = P.orderid;

  INSERT INTO t_s_order_active_his (orderid, cid, createtime, endtime, mealid, recordcount, moneysum,
                                    moneydiscount, moneycons, sign, valid, sign_pay, sign_detail, remarks)
  SELECT O.orderid, O.cid, O.createtime, O.endtime, O.mealid, O.recordcount, O.moneysum,
         O.moneydiscount, O.moneycons, O.sign, O.valid, O.sign_pay, O.sign_detail, O.remarks
    FROM t_s_order_active O JOIN tmp_OrderDone T ON T.orderid = O.orderid;

  DELETE D FROM t_s_order_detail D JOIN tmp_OrderDone T ON T.orderid = D.orderid;
  DELETE P FROM t_s_order_pay P JOIN tmp_OrderDone T ON T.orderid = P.orderid;
  DELETE O FROM t_s_order_active O JOIN tmp_OrderDone T ON T.orderid = O.orderid;
  COMMIT;

  DROP TEMPORARY TABLE IF EXISTS tmp_OrderDone;
  SET Ret = '0';
END$$

-- A terminal event, stored as sent. Ret "0" when stored.
CREATE PROCEDURE UP_InsEvent(
  IN Eventid  VARCHAR(50),
  IN posid    VARCHAR(50),
  IN tag      VARCHAR(50),
  IN weight   VARCHAR(50),
  OUT Ret     VARCHAR(50))
BEGIN
  INSERT INTO T_C_Event (fEventID, fPOSID, fTag, fWeight, fTime)
  VALUES (Eventid, posid, tag, weight, NOW(3));
  SET Ret = '0';
END$$

-- A terminal alert, stored as sent. Ret "0" when stored.
CREATE PROCEDURE UP_InsAlert(
  IN Eventid  VARCHAR(50),
  IN posid    VARCHAR(50),
  IN tag      VARCHAR(50),
  IN weight   VARCHAR(50),
  OUT Ret     VARCHAR(50))
BEGIN
  INSERT INTO T_C_Alert (fEventID, fPOSID, fTag, fWeight, fTime)
  VALUES (Eventid, posid, tag, weight, NOW(3));
  SET Ret = '0';
END$$

DELIMITER ;
