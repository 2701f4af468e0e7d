/*
 * Builds the shared setup of the link tests. LinkFixture seeds a database with terminals,
 * pairings, dishes, stock boards, tags and an open order, and loads each cache from it. It gives
 * two devices a current dish, leaves a third empty, and records each log line through the device
 * log observer. Context() returns a LinkContext over these members. Its callbacks record link
 * calls, TCP and serial sends and handshakes under one mutex, and return what link_accepts_ and
 * com_open_ say. The frame helpers build request frames with MakePacketCOM and MakePacketTCP.
 */
#include "link/testing/link_test_support.h"

#include <fmt/format.h>

#include "base/log.h"
#include "terminal/encoding.h"

namespace brivel::link::testing {
namespace {

// Rows the tests rely on: serial 0001 is paired to device 101 with POS id 1, 0002 to 102 and 0005
// to 105. Serials 0003 and 0009 carry FMatchId -1 and 0, and no row holds POS id 4. Device 102's
// board has rows for two days with surpluses 7 and 3, and device 101 has a surplus of 300. Only
// dish 100101 has a picture.
const char* const kFixture[] = {
    "insert into T_B_MealSet (fMeal_Id, fMeal_Name, fBegin_Time, fEnd_Time, fLimitBc) values "
    "('1', 'Breakfast', '1900-01-01 06:30:00.000', '1900-01-01 09:30:00.000', 0), "
    "('2', 'Lunch', '1900-01-01 11:00:00.000', '1900-01-01 15:00:00.000', 0)",

    "insert into T_B_DeviceDentified (fSnNum, FType, FPosid, FMatchId) values "
    "('0C1A2B3C0001', 1, '1', 101), ('0C1A2B3C0002', 1, '2', 102), ('0C1A2B3C0003', 1, '3', -1), "
    "('0C1A2B3C0009', 1, '9', 0), ('0C1A2B3C0005', 1, '5', 105)",
    "insert into T_B_Match (FMatchID, FGroupID, FMatchName) values (101, 1, 'T1'), (102, 1, 'T2'), (105, 1, 'T5')",
    "insert into T_B_Group (FGroupId, FGroupName, FPlatUUID) values (1, 'Area', 'area-1')",
    "insert into T_B_DeviceParameter (FId, minLoad, maxLoad, earlyLoad) values "
    "(1, 500, 9999.9, 4000), (2, 0, 40000, 5000)",

    "insert into T_B_Dish (fDishID, fDishName, fDishUnit, fDishPrice, fBarCode, fSimpleCode, ffclassID, fcclassID, "
    "ffclassName, fcclassName, fRemark, fGuid, fpicture, fLocal) values "
    "('100101', '红烧肉', 'kg', 68.00, '', 'HSR', '01', '0101', '', '', '', 'G-100101', 'http://pic/100101.png', 0), "
    "('200201', '西红柿炒鸡蛋盖浇饭', 'bowl', 12.00, '', 'Tomato and egg rice bowl!', '02', '0201', '', '', '', "
    "'G-200201', '', 0), "
    "('300301', '馒头', 'kg', 0.50, '', 'Mantou', '02', '0201', '', '', '', 'G-300301', '', 0)",

    "insert into T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Total, fCount_Sale, fCount_Reset, fCount_Surplus, "
    "fCount_Clear) values ('2024-03-05', '101', '200201', 300, 0, 0, 300, 0), "
    "('2024-03-05', '102', '300301', 20, 0, 2, 7, 0), ('2024-03-04', '102', '300301', 5, 0, 0, 3, 0)",

    "insert into T_B_RfidTag (fUID, fClassCode) values ('E004015000000001', 1), ('E004015000000002', 1), "
    "('E004015000000003', 1), ('E004015099990001', 1)",
    "insert into t_s_tag_manager (name, tag) values ('王建国', 'E004015099990001')",
    "insert into t_s_user_base (cid, name, sex, employeecode, mobile, iccode, balance, state, lastupdatetime) values "
    "('10000001', '张伟', 1, '', '', '', 200.00, 0, '2024-01-02 08:00:00.000')",
    "insert into t_s_user_active (orderid, cid, tag, posid, recognizemethod, bindingtime, lasttime) values "
    "('NO20240305000001123', '10000001', 'E004015000000001', '1', 0, '2024-03-05 13:50:00.000', "
    "'2024-03-05 13:55:00.000')",
    "insert into t_s_order_active (orderid, cid, createtime, endtime, mealid, recordcount, moneysum, moneydiscount, "
    "moneycons, sign, valid, remarks) values ('NO20240305000001123', '10000001', '2024-03-05 13:50:00.000', "
    "'2000-01-01 00:00:00.000', '2_2', 1, 25.50, 0, 0, 0, 0, '')",
};

// A current-dish row for a device that copies the dish, uses its simple code as the English name,
// and sets nutrient values whose rounding the dish tests check.
cache::TCurrDishItem Current(const std::string& device, const cache::TDishItem& dish) {
  cache::TCurrDishItem c;
  c.fdeviceCode = device;
  c.fDishID = dish.fDishID;
  c.fDishName = dish.fDishName;
  c.fDishName_E = dish.fSimpleCode;
  c.fDishPrice = dish.fDishPrice;
  c.fType = 1;
  c.fClairol = Currency::FromRaw(1165000);      // 116.5 -> 116 (ties to even)
  c.fProtein = Currency::FromRaw(26500);        // 2.65 -> 26 (x10, ties to even)
  c.fFat = Currency::FromRaw(35000);            // 3.5 -> 35, and 4 rounded
  c.fCarbohydrate = Currency::FromRaw(259000);  // 25.9 -> 259, and 26 rounded
  return c;
}

}  // namespace

// Copies the built frame into a zeroed FrameBuffer, so fields past the frame read as zero, as the
// parsers expect.
FrameBuffer CommandFrame(uint8_t command, uint16_t pos, const Bytes& payload) {
  std::string hex;
  Bytes frame;
  EXPECT_TRUE(MakePacketCOM(command, pos, payload, hex, frame));
  FrameBuffer buf{};
  std::copy(frame.begin(), frame.end(), buf.begin());
  return buf;
}

// The same payload wrapped for TCP transport, returned whole.
Bytes TransportFrame(uint8_t command, uint16_t pos, const Bytes& payload) {
  std::string hex;
  Bytes frame;
  EXPECT_TRUE(MakePacketTCP(command, pos, payload, hex, frame));
  return frame;
}

Bytes TagBytes(const std::string& uid) { return ParseHexId(uid).value_or(Bytes(8, 0)); }

// Drops the 6 header bytes and the trailing check byte; a frame shorter than 7 bytes yields no
// payload.
Bytes PayloadOf(const Bytes& command_frame) {
  if (command_frame.size() < 7) return {};
  return Bytes(command_frame.begin() + 6, command_frame.end() - 1);
}

LinkFixture::LinkFixture() {
  for (const char* sql : kFixture) EXPECT_TRUE(db_.Exec(sql)) << sql;
  para_.iWorkMode = 2;
  // iPlat 0 is the setting under which unknown serials get registered; the handshake test changes
  // it per case.
  para_.iPlat = 0;
  para_.iDishWeightMax = 1000;
  EXPECT_TRUE(machines_.LoadFromDB());
  EXPECT_TRUE(dishes_.LoadFromDB());
  EXPECT_TRUE(stocks_.LoadFromDB());
  EXPECT_TRUE(tags_.LoadFromDB({}, true));
  EXPECT_TRUE(meals_.LoadFromDB());
  EXPECT_TRUE(managers_.LoadFromDB());
  EXPECT_TRUE(user_bases_.LoadFromDB());
  EXPECT_TRUE(user_actives_.LoadFromDB());
  EXPECT_TRUE(order_actives_.LoadFromDB());
  // Each device must be in the current-dish cache before UpdateItem fills it; 105 stays without a
  // dish for the not-found cases.
  for (const char* device : {"101", "102", "105"}) curr_dishs_.InsertItem(device);
  curr_dishs_.UpdateItem(Current("101", *dishes_.LocateByID("200201")));
  curr_dishs_.UpdateItem(Current("102", *dishes_.LocateByID("300301")));
  // Each log line is kept as level|message, the form the handshake test compares; the destructor
  // removes the observer.
  GDeviceLog().SetObserver([this](int level, std::string_view msg) {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(fmt::format("{}|{}", level, msg));
  });
}

LinkFixture::~LinkFixture() { GDeviceLog().SetObserver(nullptr); }

// The context only points at fixture members, so it cannot outlive the fixture.
LinkContext LinkFixture::Context() {
  LinkContext c;
  c.para = &para_;
  c.machines = &machines_;
  c.lives = &lives_;
  c.curr_dishs = &curr_dishs_;
  c.stocks = &stocks_;
  c.dishes = &dishes_;
  c.tags = &tags_;
  c.meals = &meals_;
  c.managers = &managers_;
  c.user_bases = &user_bases_;
  c.user_actives = &user_actives_;
  c.order_actives = &order_actives_;
  c.order_details = &order_details_;
  c.records = &records_;
  // Records each link request and answers with link_accepts_, so tests can check the arguments and
  // also make the link fail.
  c.AddRFIDLink = [this](const std::string& posid, const std::string& uid, const std::string& dishid, Currency price,
                         Currency count) {
    std::lock_guard<std::mutex> lock(mu_);
    link_calls_.push_back({posid, uid, dishid, price, count});
    return link_accepts_;
  };
  c.SendTcp = [this](LinkHandle h, std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    tcp_sent_.emplace_back(h, Bytes(bytes.begin(), bytes.end()));
    return true;
  };
  c.MarkHandshaken = [this](LinkHandle h) {
    std::lock_guard<std::mutex> lock(mu_);
    handshaken_.push_back(h);
  };
  // While com_open_ is false, serial sends fail and are not recorded.
  c.SendCom = [this](std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!com_open_) return false;
    com_sent_.emplace_back(bytes.begin(), bytes.end());
    return true;
  };
  return c;
}

void LinkFixture::MakeLive(const std::string& posid, LinkHandle link) { lives_.AddBingPos(posid, link); }

// Returns a copy taken under the mutex, so callers can compare the size before and after a call.
std::vector<std::string> LinkFixture::LogLines() {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

bool LinkFixture::Logged(const std::string& text) {
  for (const auto& line : LogLines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string LinkFixture::Scalar(const std::string& sql) {
  const db::DataSet ds = db_.Query(sql);
  if (ds.RecordCount() == 0) return "<none>";
  return ds.Get(0, size_t{0}).AsString();
}

}  // namespace brivel::link::testing
