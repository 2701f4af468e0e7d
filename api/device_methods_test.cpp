/*
 * Exercises the three device methods end to end through DeviceApiTest, whose Call sends a
 * biz_content text to a handler and returns the envelope after checking its status and signature.
 * The handshake tests cover the answers by serial and type, which token stays valid, the log
 * lines, and how iPlat and the unpaired cap decide whether an unknown dining table is entered in
 * T_B_DeviceDentified. The heartbeat tests tie changetype to the notice list. The getdish tests
 * check the dish fields, the nutrition values and the unknown-token answer, using tokens that
 * Token() gets from a successful handshake.
 */
#include "api/device_methods.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <mutex>
#include <vector>

#include "api/testing/device_test_fixture.h"
#include "base/helpers.h"
#include "base/log.h"
#include "terminal/notice_list.h"

namespace brivel::api {
namespace {

namespace json = boost::json;

// The text sent for a token no terminal holds: in submsg when the answer is given in the subcode,
// as both heartbeat and getdish do here.
constexpr const char* kTokenless = "失败[可能是TOKEN已失效,请重新握手注册]";

// The type is inserted without quotes, so callers can pass a number ("129"), a quoted string
// ("\"129\"") or an object ("{}") to exercise how the member is read.
std::string HandshakeBiz(const std::string& sn, const std::string& type) {
  return "{\"sn\":\"" + sn + "\",\"type\":" + type + "}";
}

// A token is taken to be exactly 32 lowercase hex digits; anything else, including the empty text
// of a refused handshake, fails.
bool IsToken(const std::string& t) {
  return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

using HandShakeTest = DeviceApiTest;  // iPlat 1, the default

// Getdish reads tokens from TMachines only, so it shows which of the two dining-table tokens is
// still live after the second handshake.
TEST_F(HandShakeTest, PairedDiningTableGetsATokenAndTheOldOneStops) {
  const json::object a = Call(HandShake, HandshakeBiz(kTable1, "129"));
  EXPECT_EQ(Text(a, "code"), "9000");
  EXPECT_EQ(Text(a, "msg"), "SUCCESS");
  EXPECT_EQ(Text(a, "subcode"), "00");
  EXPECT_EQ(Text(a, "submsg"), "成功");
  EXPECT_TRUE(IsToken(Text(a, "token"))) << Text(a, "token");
  EXPECT_EQ(a.at("sn"), json::value(kTable1));
  // groupno must compare equal to the JSON number 101; the string "101" would not match.
  EXPECT_EQ(a.at("groupno"), json::value(101));  // the device code, as a number
  EXPECT_EQ(a.at("servertime"), json::value(UnixTimeNow()));
  EXPECT_FALSE(a.contains("name"));
  const std::string first = Text(a, "token");

  // Type 130 is a dining table too; the new token replaces the first one.
  const json::object b = Call(HandShake, HandshakeBiz(kTable1, "130"));
  EXPECT_EQ(Text(b, "subcode"), "00");
  EXPECT_NE(Text(b, "token"), first);
  // The first token was replaced by the second handshake, so getdish answers "01" for it and "00"
  // for the new one.
  EXPECT_EQ(Text(Call(GetDish, "{\"token\":\"" + first + "\"}"), "subcode"), "01");
  EXPECT_EQ(Text(Call(GetDish, "{\"token\":\"" + Text(b, "token") + "\"}"), "subcode"), "00");
}

TEST_F(HandShakeTest, ControlTerminalsAndRefusals) {
  const json::object c = Call(HandShake, HandshakeBiz(kControl, "201"));
  EXPECT_EQ(Text(c, "subcode"), "00");
  EXPECT_TRUE(IsToken(Text(c, "token")));
  EXPECT_EQ(c.at("groupno"), json::value(201));  // its terminal number
  EXPECT_EQ(c.at("name"), json::value("1号结算台"));

  // Each row gives a serial, a type and the expected submsg. All rows answer code 9000, and a
  // token is present exactly when submsg is the success text.
  struct {
    std::string sn;
    std::string type;
    const char* submsg;
  } cases[] = {
      {"0C1A2B3D0202", "202", "成功"},
      {"0C1A2B3D0999", "201", "失败[设备未授权]"},
      {kTable1, "201", "失败[设备未授权]"},                                  // a dining table is not a control terminal
      {"0C1A2B3C0009", "129", "失败[设备未绑定,需在软件中配对后才能使用]"},  // number 9, device code 0
      {"0C1A2B3C0777", "129", "失败[需在平台中绑定后才能使用]"},             // unknown, iPlat 1
      {kTable1, "150", "失败[不支持的设备类型]"},
      {kTable1, "0", "失败[不支持的设备类型]"},
      {kTable1, "\"129\"", "成功"},
  };
  // The row count is taken before the loop so the last check can show that none of these
  // handshakes entered a serial under the default iPlat.
  const std::string rows = Scalar("SELECT COUNT(*) FROM T_B_DeviceDentified");
  for (const auto& k : cases) {
    const json::object a = Call(HandShake, HandshakeBiz(k.sn, k.type));
    EXPECT_EQ(Text(a, "code"), "9000") << k.sn << " " << k.type;
    EXPECT_EQ(Text(a, "submsg"), k.submsg) << k.sn << " " << k.type;
    EXPECT_EQ(a.contains("token"), std::string(k.submsg) == "成功") << json::serialize(a);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_B_DeviceDentified"), rows);  // iPlat 1 registers nobody
}

// Observed lines are gathered under a lock, and the observer is removed before they are scanned,
// so later log calls cannot change the vector while has() reads it.
TEST_F(HandShakeTest, LogsTheSerialAndAnUnsupportedTypeAtErrorLevel) {
  std::mutex mu;
  std::vector<std::pair<int, std::string>> lines;
  GDeviceLog().SetObserver([&](int level, std::string_view msg) {
    std::lock_guard lock(mu);
    lines.emplace_back(level, msg);
  });
  // Type 150 parses as a number but is not supported, which is logged at error level together with
  // the serial.
  Call(HandShake, HandshakeBiz("SN-X", "150"));
  // "abc" fails both the integer and the real reading, so BizInteger throws and the skeleton logs
  // the message at debug level under the "Err:" prefix.
  Call(HandShake, HandshakeBiz("SN-Y", "\"abc\""));
  GDeviceLog().SetObserver(nullptr);
  const auto has = [&](int level, const std::string& text) {
    for (const auto& [l, m] : lines) {
      if (l == level && m == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(llDebug, "握手注册(Http) Rece: [SN:SN-X]"));
  EXPECT_TRUE(has(llError, "握手注册(Http) 失败，系统不支持设备类型[150][SN:SN-X]"));
  // A type that is no number ends the step after "code" 9000 was set.
  EXPECT_TRUE(has(llDebug, "握手注册(Http) Err: 'type' is not a number"));
}

// An object cannot be read as a number, so the step throws before any result is set. The envelope
// keeps code 9000 and the subcode and submsg a fresh DeviceAnswer holds.
TEST_F(HandShakeTest, UnreadableTypeAnswersAsBuilt) {
  const json::object a = Call(HandShake, HandshakeBiz(kTable1, "{}"));
  EXPECT_EQ(Text(a, "code"), "9000");
  EXPECT_EQ(Text(a, "subcode"), "");
  EXPECT_EQ(Text(a, "submsg"), "未处理");
}

// Registration for pairing depends on iPlat and, with 3, on the equipment type.
class PairingTest : public DeviceApiTest, public ::testing::WithParamInterface<int> {
 protected:
  // Appended to SYSTEM.INI by the fixture's SetUp; EquipmentType only matters when the parameter
  // is 3.
  std::string ExtraIni() const override {
    return "[PLAT]\niPlat=" + std::to_string(GetParam()) + "\n[PLAT3]\nEquipmentType=1\n";
  }
  // "FPosid|FType|FMatchId" of the serial's registration, "" when none.
  std::string Registration(const std::string& sn) {
    // SQLite's || joins the three columns; Scalar gives "" when the serial has no row.
    return Scalar("SELECT FPosid || '|' || FType || '|' || FMatchId FROM T_B_DeviceDentified WHERE fSnNum = '" + sn +
                  "'");
  }
};

// Expected outcomes by iPlat: 0 enters both types, 3 enters only type 130, 1 enters neither, and 2
// sets no business result at all.
TEST_P(PairingTest, UnknownDiningTableIsEnteredWhereThePlatformAllows) {
  const int iplat = GetParam();
  struct {
    const char* sn;
    const char* type;
    const char* submsg;        // by iPlat 0, 1, 2, 3
    const char* registration;  // with iPlat 0
  } cases[] = {
      {"0C1A2B3C0A01", "129", nullptr, "10|1|0"},     // the first free number of type 1
      {"0C1A2B3C0A02", "130", nullptr, "10001|0|0"},  // type 0 numbers start at 10001
  };
  for (const auto& c : cases) {
    const json::object a = Call(HandShake, HandshakeBiz(c.sn, c.type));
    // For example, iPlat 3 with type "129" gives false, so the answer is the platform-binding text
    // and no row is written.
    const bool registers = iplat == 0 || (iplat == 3 && std::string(c.type) == "130");
    EXPECT_EQ(Text(a, "code"), "9000");
    if (iplat == 2) {
      EXPECT_EQ(Text(a, "subcode"), "");  // no business result
      EXPECT_EQ(Text(a, "submsg"), "未处理");
    } else {
      EXPECT_EQ(Text(a, "subcode"), "01");
      EXPECT_EQ(Text(a, "submsg"), registers ? "失败[需在软件中配对后才能使用]" : "失败[需在平台中绑定后才能使用]");
    }
    // A row is compared only where one is expected; elsewhere the absence of a row is checked.
    EXPECT_EQ(Registration(c.sn), registers ? c.registration : "") << c.sn;
    if (registers) {
      // Entered, not paired: the next handshake says so.
      EXPECT_EQ(Text(Call(HandShake, HandshakeBiz(c.sn, c.type)), "submsg"),
                "失败[设备未绑定,需在软件中配对后才能使用]");
    }
  }
}

// One suite run for each of the four iPlat values.
INSTANTIATE_TEST_SUITE_P(IPlat, PairingTest, ::testing::Values(0, 1, 2, 3));

// iPlat 0: unknown dining tables are entered for pairing.
class RegisterForPairingTest : public DeviceApiTest {
 protected:
  std::string ExtraIni() const override { return "[PLAT]\niPlat=0\n"; }
  std::string Registration(const std::string& sn) {
    return Scalar("SELECT FPosid || '|' || FType || '|' || FMatchId FROM T_B_DeviceDentified WHERE fSnNum = '" + sn +
                  "'");
  }
};

// A row that exists with an empty FPosid is given the first free number, 10, and FMatchId -1. The
// in-memory register must show the same values as the table.
TEST_F(RegisterForPairingTest, KnownTableWithoutNumberGetsOneAndDeviceCodeMinusOne) {
  ASSERT_TRUE(
      Exec("INSERT INTO T_B_DeviceDentified (fSnNum, FType, FPosid, FMatchId) VALUES ('0C1A2B3C0B01', 0, '', 0)"));
  // Reloads the register so it sees the row just inserted directly into the table.
  ASSERT_TRUE(ctx_->Machines->LoadFromDB());
  const json::object a = Call(HandShake, HandshakeBiz("0C1A2B3C0B01", "129"));
  EXPECT_EQ(Text(a, "submsg"), "失败[需在软件中配对后才能使用]");
  EXPECT_EQ(Registration("0C1A2B3C0B01"), "10|1|-1");
  const auto cached = ctx_->Machines->LocateByPosSN("0C1A2B3C0B01");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->FdeviceCode, "-1");
  EXPECT_EQ(cached->FPosId, "10");
}

// A missing serial and an empty serial are both answered with the pairing text yet enter nothing.
TEST_F(RegisterForPairingTest, NoSerialOrQuotesInTheSerial) {
  const std::string rows = Scalar("SELECT COUNT(*) FROM T_B_DeviceDentified");
  for (const char* biz : {R"({"type":129})", R"({"sn":"","type":129})"}) {
    EXPECT_EQ(Text(Call(HandShake, biz), "submsg"), "失败[需在软件中配对后才能使用]");
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_B_DeviceDentified"), rows);  // nothing entered without a serial

  // A serial holding quotes and SQL text is stored as plain text: exactly one row is added, and it
  // matches the serial written with doubled quotes.
  const std::string sn = "X'); DELETE FROM T_B_DeviceDentified; --";
  Call(HandShake, HandshakeBiz(sn, "129"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_B_DeviceDentified"), std::to_string(std::stoi(rows) + 1));
  EXPECT_EQ(
      Scalar("SELECT COUNT(*) FROM T_B_DeviceDentified WHERE fSnNum = 'X''); DELETE FROM T_B_DeviceDentified; --'"),
      "1");
}

class UnpairedCapTest : public RegisterForPairingTest {
 protected:
  // Caps unpaired registrations at 2 on top of iPlat 0.
  std::string ExtraIni() const override { return "[PLAT]\niPlat=0\n[DEVICE]\niMaxUnpaired=2\n"; }
};

TEST_F(UnpairedCapTest, MadeUpSerialsCannotFillTheRegister) {
  // The demo data may already hold an unpaired table, which counts toward the cap.
  const size_t before = ctx_->Machines->CountUnpaired();  // the demo's registered, unpaired table
  ASSERT_LE(before, 2u);
  std::vector<std::string> entered;
  // Five new serials against the cap: with one unpaired table already present (before = 1), one
  // serial is entered and the other four are refused with no row.
  for (int i = 0; i < 5; ++i) {
    const std::string sn = "0C1A2B3C0F0" + std::to_string(i);
    const std::string submsg = Text(Call(HandShake, HandshakeBiz(sn, "129")), "submsg");
    if (submsg == "失败[需在软件中配对后才能使用]") {
      entered.push_back(sn);
    } else {
      // A serial refused by the cap gets the same answer as a known but unpaired one.
      EXPECT_EQ(submsg, "失败[设备未绑定,需在软件中配对后才能使用]");
      EXPECT_EQ(Registration(sn), "");
    }
  }
  EXPECT_EQ(entered.size(), 2u - before);
  EXPECT_EQ(ctx_->Machines->CountUnpaired(), 2u);
  // A known table still gets through: paired tables are not counted.
  EXPECT_EQ(Text(Call(HandShake, HandshakeBiz(kTable1, "129")), "subcode"), "00");
}

using HeartBeatTest = DeviceApiTest;

// changetype is 1 while a notice for the terminal's number is pending. Only an acknowledgement
// clears it, and another terminal's heartbeat is not affected.
TEST_F(HeartBeatTest, ChangeTypeFollowsThePendingNoticeOfTheTerminal) {
  const std::string table = Token(kTable1, 129);
  const std::string control = Token(kControl, 201);
  const auto changetype = [&](const std::string& token) {
    const json::object a = Call(HeartBeat, "{\"token\":\"" + token + "\"}");
    EXPECT_EQ(Text(a, "subcode"), "00");
    EXPECT_EQ(a.at("servertime"), json::value(UnixTimeNow()));
    return a.at("changetype");
  };
  EXPECT_EQ(changetype(table), json::value(0));
  // Kind 0 raises a pending notice for terminal number "1"; kind 1 at the later call acknowledges
  // it.
  link::GNotices().UpdateNotif(0, "1");  // terminal number 1: dining table 1
  EXPECT_EQ(changetype(table), json::value(1));
  EXPECT_EQ(changetype(table), json::value(1));  // the heartbeat does not clear it
  EXPECT_EQ(changetype(control), json::value(0));
  link::GNotices().UpdateNotif(1, "1");  // acknowledged
  EXPECT_EQ(changetype(table), json::value(0));
}

// Heartbeat, unlike getdish, does not trim the token, so a leading space makes a valid token
// unknown. Here the answer sets both code 9001 and subcode "01", and no changetype is sent.
TEST_F(HeartBeatTest, UnknownTokenAnswers9001InSubcodeAndIsNotTrimmed) {
  const std::string table = Token(kTable1, 129);
  for (const std::string& t : {std::string("ffffffffffffffffffffffffffffffff"), " " + table, std::string()}) {
    const json::object a = Call(HeartBeat, "{\"token\":\"" + t + "\"}");
    EXPECT_EQ(Text(a, "code"), "9001");
    EXPECT_EQ(Text(a, "msg"), "UNKNOWN_ERROR");
    EXPECT_EQ(Text(a, "subcode"), "01");
    EXPECT_EQ(Text(a, "submsg"), kTokenless);
    EXPECT_FALSE(a.contains("changetype"));
  }
}

using GetDishTest = DeviceApiTest;

TEST_F(GetDishTest, CurrentDishWithNutrition) {
  const std::string token = Token(kTable1, 129);
  // The spaces around the token are trimmed before lookup, so this call succeeds.
  const json::object a = Call(GetDish, "{\"token\":\" " + token + " \"}");  // trimmed
  EXPECT_EQ(Text(a, "code"), "9000");
  EXPECT_EQ(Text(a, "subcode"), "00");
  EXPECT_EQ(Text(a, "submsg"), "成功");
  EXPECT_EQ(a.at("dishcode"), json::value(100103));  // as read: a number
  EXPECT_EQ(a.at("dishname"), json::value("鱼香肉丝"));
  EXPECT_EQ(a.at("dishname_e"), json::value(""));
  EXPECT_EQ(Num(a.at("dishprice")), 46.0);
  EXPECT_EQ(a.at("simplecode"), json::value("YXRS"));
  EXPECT_EQ(a.at("discounttype"), json::value(0));
  EXPECT_EQ(a.at("dishpic"), json::value(""));
  EXPECT_EQ(a.at("guid"), json::value("5f1d7a00-0000-4000-8000-000000100103"));
  const json::object& n = a.at("nutritionlist").as_object();
  const std::pair<const char*, double> values[] = {{"energy", 183},      {"protein", 12.1}, {"carbohydrate", 9.6},
                                                   {"fat", 10.9},        {"sodium", 760},   {"calcium", 22},
                                                   {"dietaryfiber", 1.4}};
  // All seven nutrition values must be present, and no more.
  EXPECT_EQ(n.size(), std::size(values));
  for (const auto& [name, value] : values) EXPECT_EQ(Num(n.at(name)), value) << name;
  ASSERT_TRUE(a.at("nutritionjson").is_string());
  EXPECT_TRUE(a.at("nutritionjson").get_string().starts_with("[{\"name\":\"能量\""));

  // With a dish code (trimmed): the dish current at dining table 2.
  const json::object b = Call(GetDish, "{\"token\":\"" + token + "\",\"dishcode\":\" 100203 \"}");
  EXPECT_EQ(b.at("dishcode"), json::value(100203));
  EXPECT_EQ(Num(b.at("dishprice")), 26.0);
}

// Deleting the nutrition row and reloading FNuDishs leaves the dish without nutrition. The answer
// still succeeds, with every nutrition value 0 and an empty nutritionjson.
TEST_F(GetDishTest, WithoutNutritionRecordStill00) {
  ASSERT_TRUE(Exec("DELETE FROM T_B_DISH_Nut WHERE fDishID = '100103'"));
  ASSERT_TRUE(ctx_->FNuDishs->LoadFromDB());
  const json::object a = Call(GetDish, "{\"token\":\"" + Token(kTable1, 129) + "\"}");
  EXPECT_EQ(Text(a, "subcode"), "00");
  EXPECT_EQ(a.at("dishcode"), json::value(100103));
  for (const auto& m : a.at("nutritionlist").as_object()) EXPECT_EQ(Num(m.value()), 0.0) << m.key();
  EXPECT_EQ(a.at("nutritionjson"), json::value(""));
}

TEST_F(GetDishTest, NoDishAndUnknownTokens) {
  const std::string token = Token(kTable1, 129);
  // A dish code that no table serves now gives subcode "02" with emptied dish fields, while
  // nutritionlist still carries its seven members.
  const json::object a = Call(GetDish, "{\"token\":\"" + token + "\",\"dishcode\":\"400101\"}");  // current nowhere
  EXPECT_EQ(Text(a, "code"), "9000");
  EXPECT_EQ(Text(a, "subcode"), "02");
  EXPECT_EQ(Text(a, "submsg"), "失败[无品项]");
  EXPECT_EQ(a.at("dishcode"), json::value(""));
  EXPECT_EQ(Num(a.at("dishprice")), 0.0);
  EXPECT_EQ(a.at("discounttype"), json::value(0));
  EXPECT_EQ(a.at("nutritionjson"), json::value(""));
  EXPECT_EQ(a.at("nutritionlist").as_object().size(), 7u);

  // A control terminal's token is not a dining table's.
  for (const std::string& t : {Token(kControl, 201), std::string("nobody")}) {
    const json::object u = Call(GetDish, "{\"token\":\"" + t + "\"}");
    EXPECT_EQ(Text(u, "code"), "9001");
    EXPECT_EQ(Text(u, "subcode"), "01");
    EXPECT_EQ(Text(u, "submsg"), kTokenless);
  }
}

}  // namespace
}  // namespace brivel::api
