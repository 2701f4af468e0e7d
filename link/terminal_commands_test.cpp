/*
 * Tests the terminal command answers against the database that LinkFixture seeds. Each test builds
 * a request, either directly or through a real command frame. It then calls Handshake or a
 * Respond* function with the fixture's LinkContext and compares the exact bytes, often with the
 * check byte appended by WithCrc. Tests that change a table reload the matching cache before
 * calling, because the functions read only the caches. The recorded AddRFIDLink calls and the
 * captured log lines show the side effects of tag binding and handshakes.
 */
#include "link/terminal_commands.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "link/testing/link_test_support.h"
#include "terminal/encoding.h"

namespace brivel::link {
namespace {

using testing::Bytes;
using testing::CommandFrame;
using testing::TagBytes;

// Joins byte pieces in order, so an expected payload can be written out field by field.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The bytes a terminal receives for a text: the UTF-8 string converted to the ANSI code page, as
// dish names are sent.
Bytes Ansi(const std::string& utf8) {
  const std::string a = Utf8ToAnsi(utf8);
  return Bytes(a.begin(), a.end());
}
// Appends the payload check byte computed over every byte so far; answers that carry one end with
// it.
Bytes WithCrc(Bytes b) {
  b.push_back(PayloadCheckByte(b));
  return b;
}

class TerminalCommandsTest : public testing::LinkFixture {
 protected:
  // Echo byte 0x5A lets each test check that byte 1 of the answer repeats it; dish id "0" is the
  // default for modes that take the dish from the terminal.
  DishRequest Dish(uint8_t mode, const std::string& pos, const std::string& dish_id = "0") {
    DishRequest r;
    r.posid = pos;
    r.mode = mode;
    r.dish_id = dish_id;
    r.echo = 0x5A;
    return r;
  }
  // Goes through a real command frame and ParseTagBind instead of filling the struct, so the
  // frame's LEN decides whether bytes 22-24 are read as a price; 0x77 is the echo byte.
  TagBindRequest Bind(uint8_t mode, const std::string& pos, const Bytes& tail) {
    Bytes payload = {mode, 0x77};
    payload.insert(payload.end(), tail.begin(), tail.end());
    return ParseTagBind(CommandFrame(kTagBind, static_cast<uint16_t>(std::stoi(pos)), payload));
  }
};

TEST_F(TerminalCommandsTest, HandshakeAnswerCarriesTheServiceClockInBcd) {
  const std::array<uint8_t, 6> sn = {0x0C, 0x1A, 0x2B, 0x3C, 0x00, 0x01};
  // Expected bytes: the state, the six serial bytes, POS id 1 as 00 01, device code 101 as 00 65,
  // then the fixture clock in BCD.
  EXPECT_EQ(
      RespondHandshake(kStateOk, sn, "1", "101", clock_.Now()),
      (Bytes{0x11, 0x0C, 0x1A, 0x2B, 0x3C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x65, 0x24, 0x03, 0x05, 0x14, 0x07, 0x09}));
  // Texts that are not numbers travel as 0.
  const Bytes failed = RespondHandshake(kStateFail, sn, "x", "0000", clock_.Now());
  // Bytes 7-10 hold the POS id and the device code; "x" is not a number and "0000" is zero, so
  // both words are 0.
  EXPECT_EQ(Bytes(failed.begin() + 7, failed.begin() + 11), (Bytes{0, 0, 0, 0}));
}

TEST_F(TerminalCommandsTest, HandshakeByKnownUnpairedAndUnknownSerials) {
  struct {
    const char* name;
    std::string sn;
    uint8_t kind;
    int iplat;
    uint8_t equipment;
    bool answer, stop;
    uint8_t state;
    std::string posid, device_code;
    std::string log;
    std::string registered_pos;  // the new registration's FPosid, "<none>" when none
  } cases[] = {
      {"paired", "0C1A2B3C0001", 0x81, 1, 0, true, false, kStateOk, "1", "101", "", "<none>"},
      {"device code 0", "0C1A2B3C0009", 0x81, 0, 0, true, false, kStateFail, "40", "0000",
       "3|握手失败，设备[SN:0C1A2B3C0009]未绑定", "<none>"},
      {"device code -1", "0C1A2B3C0003", 0x82, 0, 0, true, false, kStateFail, "40", "0000",
       "3|握手失败，设备[SN:0C1A2B3C0003]未绑定", "<none>"},
      {"new, iPlat 0", "0C1A2B3C00AA", 0x81, 0, 0, true, false, kStateFail, "40", "0000", "3|握手 - 设备[SN:]已添加",
       "4"},
      {"new kind 0, iPlat 0", "0C1A2B3C00AB", 0x82, 0, 0, true, false, kStateFail, "40", "0000",
       "3|握手 - 设备[SN:]已添加", "10001"},
      {"new, iPlat 1", "0C1A2B3C00AC", 0x81, 1, 0, true, false, kStateFail, "40", "0000",
       "3|握手失败，设备[SN:]未在平台绑定", "<none>"},
      {"new, iPlat 3, own type", "0C1A2B3C00AD", 0x81, 3, 1, true, false, kStateFail, "40", "0000",
       "3|握手失败，设备[SN:]未在平台绑定", "<none>"},
      // Number 4 went to 0C1A2B3C00AA above.
      {"new, iPlat 3, other type", "0C1A2B3C00AE", 0x81, 3, 0, true, false, kStateFail, "40", "0000",
       "3|握手 - 设备[SN:]已添加", "6"},
      {"new, iPlat 2", "0C1A2B3C00AF", 0x81, 2, 0, false, false, kStateFail, "40", "0000", "", "<none>"},
      {"kind 0x83", "0C1A2B3C0001", 0x83, 0, 0, true, true, kStateFail, "40", "0000",
       "3|握手失败，系统不支持设备类型[131][SN:0C1A2B3C0001]", "<none>"},
  };
  // The cases run in order against one database, so registrations made by earlier cases stay; that
  // is why a later new serial gets POS id 6. Only the live list is cleared each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    para_.iPlat = c.iplat;
    para_.sEquipmentType = c.equipment;
    lives_.Clear();
    HandshakeRequest req;
    req.posid = "40";
    req.sn_text = c.sn;
    req.kind = c.kind;
    const size_t log_before = LogLines().size();
    // Link handle 7 and an empty connection; on every failure the answer's posid echoes the
    // request's 40.
    const HandshakeOutcome out = Handshake(Context(), req, 7, {});
    EXPECT_EQ(out.answer, c.answer);
    EXPECT_EQ(out.stop, c.stop);
    EXPECT_EQ(out.state, c.state);
    EXPECT_EQ(out.posid, c.posid);
    EXPECT_EQ(out.device_code, c.device_code);
    const auto lines = LogLines();
    if (c.log.empty()) {
      EXPECT_EQ(lines.size(), log_before);
    } else {
      ASSERT_GT(lines.size(), log_before);
      EXPECT_EQ(lines.back(), c.log);
    }
    // Only the paired serial goes live, and its stored POS id is 1.
    EXPECT_EQ(lives_.locateByPosid("1").has_value(), c.state == kStateOk);
    EXPECT_EQ(Scalar("select FPosid from T_B_DeviceDentified where fSnNum = '" + c.sn + "' and fSnNum like '%A_'"),
              c.registered_pos);
  }
}

TEST_F(TerminalCommandsTest, ARegisteredTerminalIsUsableOncePaired) {
  HandshakeRequest req;
  req.posid = "0";
  req.sn_text = "0C1A2B3C00AA";
  req.kind = 0x81;
  EXPECT_EQ(Handshake(Context(), req, 7, {}).state, kStateFail);
  EXPECT_EQ(Handshake(Context(), req, 7, {}).state, kStateFail);  // known now, but not paired
  // The second handshake found the serial registered by the first but not paired. Handshake reads
  // the machine cache, so the pairing counts only after LoadFromDB; the POS id 4 given at
  // registration then comes back with device code 106.
  ASSERT_TRUE(db_.Exec("update T_B_DeviceDentified set FMatchId = 106 where fSnNum = '0C1A2B3C00AA'"));
  ASSERT_TRUE(machines_.LoadFromDB());
  const HandshakeOutcome out = Handshake(Context(), req, 7, {});
  EXPECT_EQ(out.state, kStateOk);
  EXPECT_EQ(out.posid, "4");
  EXPECT_EQ(out.device_code, "106");
}

TEST_F(TerminalCommandsTest, DishOfATerminalNotLiveIsAnEmptyAnswerWithItsCheckByte) {
  for (const bool picture : {false, true}) {
    for (const uint8_t mode : {1, 2, 3}) {
      // A not-live state gives an all-zero body in every mode: only state 0xFF and the echo are
      // set. The body is 32 bytes, or 36 with the picture markers A1 00 A2 00, then the check
      // byte; mode 3 is no longer than modes 1 and 2 here.
      const auto a = RespondDish(Context(), Dish(mode, "1", "200201"), kStateNotLive, picture);
      ASSERT_TRUE(a);
      Bytes expected(picture ? 36 : 32, 0);
      expected[0] = 0xFF;
      expected[1] = 0x5A;
      EXPECT_EQ(a->payload, WithCrc(expected)) << "picture " << picture << " mode " << int{mode};
      EXPECT_EQ(a->payload.size(), picture ? 37u : 33u);
    }
  }
}

TEST_F(TerminalCommandsTest, DishAnswerFieldsByMode) {
  const Bytes name16 = Ansi("西红柿炒鸡蛋盖浇");  // 18 bytes of name cut to 16
  ASSERT_EQ(name16.size(), 16u);
  // Tail shared by the modes: price 00 04 B0 = 1200 fen, the 16 name bytes, 00 01, calories 116,
  // protein 26, fat 35 and carbohydrate 259, as the fixture's Current sets them.
  const Bytes common = Cat({{0x00, 0x04, 0xB0}, name16, {0x00, 0x01, 0x00, 0x74, 0x00, 0x1A, 0x00, 0x23, 0x01, 0x03}});

  // Mode 2: the terminal's own dish; 300 portions are sent as 255.
  auto a = RespondDish(Context(), Dish(2, "1"), kStateOk, false);
  ASSERT_TRUE(a);
  // Byte 2 is the portion count: device 101's board shows 300, sent as 0xFF.
  EXPECT_EQ(a->payload, WithCrc(Cat({{0x11, 0x5A, 0xFF}, common})));
  EXPECT_EQ(a->dish_name, "西红柿炒鸡蛋盖浇饭");

  // Mode 3 adds fat and carbohydrate rounded to whole numbers (3.5 -> 4, 25.9 -> 26).
  a = RespondDish(Context(), Dish(3, "1"), kStateOk, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, WithCrc(Cat({{0x11, 0x5A, 0xFF}, common, {0x00, 0x04, 0x00, 0x1A}})));

  // Mode 1: the dish the terminal names, stock looked up without a device code.
  a = RespondDish(Context(), Dish(1, "7", "200201"), kStateOk, false);
  // Terminal 7 maps to no device, so the stock lookup finds no board row and byte 2 is 0.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, WithCrc(Cat({{0x11, 0x5A, 0x00}, common})));

  // Mode 1, surplus counts: today's 7 and 3 carried over at device 102 are
  // only found with the device code, so mode 2 shows total - reset = 18.
  a = RespondDish(Context(), Dish(2, "2"), kStateOk, false);
  ASSERT_TRUE(a);
  // Device 102 has a total of 20 and a reset of 2, and 20 - 2 gives 18.
  EXPECT_EQ(a->payload[2], 18);
}

// A board whose resets outnumber what was produced (an operator's correction)
// gives a negative count: terminals are told 0, not the count's low byte.
TEST_F(TerminalCommandsTest, CountsBelowZeroAreSentAsZero) {
  // A reset of 25 against a total of 20 makes the count 20 - 25 = -5.
  ASSERT_TRUE(db_.Exec("update T_B_RfidBoard set fCount_Reset = 25 where fPOSID = '102' and fDate = '2024-03-05'"));
  ASSERT_TRUE(stocks_.LoadFromDB());
  const auto a = RespondDish(Context(), Dish(2, "2"), kStateOk, false);
  ASSERT_TRUE(a);
  // The -5 goes out as 0 rather than as its low byte 0xFB.
  EXPECT_EQ(a->payload[2], 0);
  const Bytes tag = TagBytes(testing::kFreeTag);
  Bytes tail(tag);
  tail.insert(tail.end(), {0x00, 0x00, 0x64});
  // Tag binding at the same terminal: the produced count -5 + 1 is still below zero and is sent as
  // 0. The stock 7 + 3 + 1 = 11 is unaffected. The tail is the tag and a weight of 100 g.
  EXPECT_EQ(RespondTagBind(Context(), Bind(2, "2", tail), kStateOk), (Bytes{0x11, 0x77, 0, 11}));
}

TEST_F(TerminalCommandsTest, DishWithPictureData) {
  // Gives device 105 dish 100101, the only fixture dish with a picture URL.
  cache::TCurrDishItem cur = *curr_dishs_.LocateByDeviceid("105");
  const auto dish = *dishes_.LocateByID("100101");
  cur.fDishID = dish.fDishID;
  cur.fDishName = dish.fDishName;
  cur.fDishPrice = dish.fDishPrice;
  curr_dishs_.UpdateItem(cur);

  const auto a = RespondDish(Context(), Dish(2, "5"), kStateOk, true);
  ASSERT_TRUE(a);
  const Bytes& p = a->payload;
  // Mode 2 body of 32 bytes, then A1, its length, the 8 GUID bytes, A2, its length, the 21 URL
  // bytes and the check byte: 32 + 2 + 8 + 2 + 21 + 1 = 66.
  ASSERT_EQ(p.size(), 37u + 8 + 21);
  // The price 0x001A90 is 6800 fen.
  EXPECT_EQ(Bytes(p.begin() + 3, p.begin() + 6), (Bytes{0x00, 0x1A, 0x90}));  // 68.00
  EXPECT_EQ(Bytes(p.begin() + 32, p.end() - 1),
            Cat({{0xA1, 8}, Ansi("G-100101"), {0xA2, 21}, Ansi("http://pic/100101.png")}));
  // The check byte covers every byte in front of it.
  EXPECT_EQ(p.back(), PayloadCheckByte(std::span<const uint8_t>(p.data(), p.size() - 1)));

  // A picture URL too long for any frame is left out rather than breaking the answer.
  ASSERT_TRUE(db_.Exec("update T_B_Dish set fpicture = ? where fDishID = '100101'",
                       {"http://pic/" + std::string(200, 'x') + ".png"}));
  // The answers read the dish cache, so the long URL shows only after this reload.
  ASSERT_TRUE(dishes_.LoadFromDB());
  const auto b = RespondDish(Context(), Dish(3, "5"), kStateOk, true);
  ASSERT_TRUE(b);
  // Mode 3 body of 36 bytes, then A1, its length and 8 GUID bytes, then A2 with length 0 and the
  // check byte: 36 + 2 + 8 + 2 + 1 = 49.
  EXPECT_EQ(b->payload.size(), 41u + 8);
  EXPECT_EQ(Bytes(b->payload.begin() + 36, b->payload.end() - 1), Cat({{0xA1, 8}, Ansi("G-100101"), {0xA2, 0}}));
  EXPECT_LE(b->payload.size(), kMaxAnswerPayload);
}

TEST_F(TerminalCommandsTest, NoCurrentDishIsNotFound) {
  struct {
    uint8_t mode;
    std::string pos, dish;
    bool picture;
    Bytes expected;  // without the check byte
  } cases[] = {
      {2, "5", "0", false, Bytes(32, 0)},
      {1, "1", "999999", false, Bytes(32, 0)},
      {3, "5", "0", false, Bytes(36, 0)},
      {2, "5", "0", true, Cat({Bytes(32, 0), {0xA1, 0x00, 0xA2, 0x00}})},
      {3, "5", "0", true, Cat({Bytes(36, 0), {0xA1, 0x00, 0xA2, 0x00}})},
  };
  for (auto& c : cases) {
    // Not found: device 105 has no current dish (modes 2 and 3), and 999999 is no dish (mode 1).
    // The body is zero apart from state 0x33 and the echo, and picture markers follow with zero
    // lengths. Unlike the not-live answer, mode 3 keeps its 36 bytes here.
    c.expected[0] = kStateNotFound;
    c.expected[1] = 0x5A;
    const auto a = RespondDish(Context(), Dish(c.mode, c.pos, c.dish), kStateOk, c.picture);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->payload, WithCrc(c.expected)) << int{c.mode} << " " << c.pos << " " << c.picture;
    EXPECT_EQ(a->state, kStateNotFound);
  }
}

TEST_F(TerminalCommandsTest, EnglishNameInTwoParts) {
  // Terminal 1's English name is dish 200201's simple code, which the fixture copies into
  // fDishName_E.
  auto part = [&](uint8_t n, uint8_t state) {
    DishEnRequest r;
    r.posid = "1";
    r.echo = 0x44;
    r.part = n;
    return RespondDishEn(Context(), r, state);
  };
  auto text = [](const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.resize(20, 0);
    return b;
  };
  // "Tomato and egg rice bowl!" has 25 characters.
  EXPECT_EQ(part(1, kStateOk), Cat({{0x11, 0x11, 0x44, 0x01}, text("Tomato and egg rice ")}));
  // Part 2 holds characters 21-25 padded with zeros to 20. A part past the text (3) is all zeros,
  // and a failure state zeroes the text as well. Byte 1 is 0x11 for parts 1 and 3, and 0x22 for
  // part 2 and for the failure.
  EXPECT_EQ(part(2, kStateOk), Cat({{0x11, 0x22, 0x44, 0x02}, text("bowl!")}));
  EXPECT_EQ(part(3, kStateOk), Cat({{0x11, 0x11, 0x44, 0x03}, text("")}));
  EXPECT_EQ(part(1, kStateFail), Cat({{0x22, 0x22, 0x44, 0x01}, text("")}));
  // 24 bytes with no check byte, unlike the dish and parameter answers.
  EXPECT_EQ(part(1, kStateOk).size(), 24u);
}

TEST_F(TerminalCommandsTest, TerminalParameters) {
  // The mode 1 answer is state, echo, 01 05, then minLoad, maxLoad and earlyLoad as BE16, and a
  // check byte: 11 bytes in all.
  auto parm = [&](const std::string& pos, uint8_t mode, uint8_t state) {
    ParmRequest r;
    r.posid = pos;
    r.echo = 0x21;
    r.mode = mode;
    return RespondParm(Context(), r, state);
  };
  // maxLoad 9999.9 -> 35000, earlyLoad 4000 -> 5000, minLoad 500.
  EXPECT_EQ(parm("1", 1, kStateOk), WithCrc({0x11, 0x21, 0x01, 0x05, 0x01, 0xF4, 0x88, 0xB8, 0x13, 0x88}));
  // minLoad 0 stays 0; 40000 and 5000 pass their floors.
  EXPECT_EQ(parm("2", 1, kStateOk), WithCrc({0x11, 0x21, 0x01, 0x05, 0x00, 0x00, 0x9C, 0x40, 0x13, 0x88}));
  // Mode 2 and the unknown terminal 77 both fail with zero values, and not live gives 0xFF; the
  // echo 0x21 stays in each.
  EXPECT_EQ(parm("1", 2, kStateOk), WithCrc({0x22, 0x21, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(parm("77", 1, kStateOk), WithCrc({0x22, 0x21, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(parm("1", 1, kStateNotLive), WithCrc({0xFF, 0x21, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TerminalCommandsTest, TagBinding) {
  const Bytes tag = TagBytes(testing::kFreeTag);
  const Bytes unknown = TagBytes(testing::kUnknownTag);
  // Mode 1 tail: dish id as BE24, the 8-byte UID, then the weight in grams as BE24; the mode 2
  // tail drops the dish id.
  auto mode1 = [&](uint32_t dish, const Bytes& uid, uint32_t grams) {
    Bytes b(3);
    PutBE24(b.data(), dish);
    b.insert(b.end(), uid.begin(), uid.end());
    Bytes w(3);
    PutBE24(w.data(), grams);
    return Cat({b, w});
  };
  auto mode2 = [&](const Bytes& uid, uint32_t grams) {
    Bytes w(3);
    PutBE24(w.data(), grams);
    return Cat({uid, w});
  };
  struct {
    const char* name;
    uint8_t mode;
    std::string pos;
    Bytes tail;
    uint8_t state;
    bool accepts;
    Bytes answer;
    std::vector<testing::LinkCall> links;
  } cases[] = {
      {"unknown tag", 2, "1", mode2(unknown, 250), kStateOk, true, {0x33, 0x77, 0, 0}, {}},
      {"mode 1, dish without stock",
       1,
       "1",
       mode1(100101, tag, 250),
       kStateOk,
       true,
       {0x11, 0x77, 1, 1},
       {{"101", testing::kFreeTag, "100101", Currency::FromInt(68), Currency::FromInt(250)}}},
      {"mode 2, current dish with stock",
       2,
       "2",
       mode2(tag, 300),
       kStateOk,
       true,
       {0x11, 0x77, 19, 11},
       {{"102", testing::kFreeTag, "300301", Currency::FromCents(50), Currency::FromInt(300)}}},
      {"mode 2, capped counts",
       2,
       "1",
       mode2(tag, 300),
       kStateOk,
       true,
       {0x11, 0x77, 255, 255},
       {{"101", testing::kFreeTag, "200201", Currency::FromInt(12), Currency::FromInt(300)}}},
      {"mode 1, unknown dish", 1, "1", mode1(999999, tag, 250), kStateOk, true, {0x11, 0x77, 0, 0}, {}},
      {"mode 1, dish 0 with a price",
       1,
       "1",
       Cat({mode1(0, tag, 250), {0x00, 0x04, 0xD2}}),
       kStateOk,
       true,
       {0x11, 0x77, 0, 0},
       {{"101", testing::kFreeTag, "000000", Currency::FromCents(1234), Currency::FromInt(1000)}}},
      {"mode 1, dish 0 without a price", 1, "1", mode1(0, tag, 250), kStateOk, true, {0x11, 0x77, 0, 0}, {}},
      {"mode 2, no current dish", 2, "5", mode2(tag, 300), kStateOk, true, {0x22, 0x77, 0, 0}, {}},
      {"mode 3", 3, "1", mode2(tag, 300), kStateOk, true, {0x33, 0x77, 0, 0}, {}},
      {"link refused",
       1,
       "1",
       mode1(100101, tag, 0),
       kStateOk,
       false,
       {0x22, 0x77, 1, 1},
       {{"101", testing::kFreeTag, "100101", Currency::FromInt(68), Currency::FromInt(0)}}},
      {"not live", 2, "1", mode2(tag, 300), kStateNotLive, true, {0xFF, 0x77, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link_calls_.clear();
    // link_accepts_ sets what the fixture's AddRFIDLink returns. A refused link turns the state
    // into 0x22 but keeps the counts.
    link_accepts_ = c.accepts;
    // Counts are sent as count + 1. Dish 100101 has no board row, so 0 + 1 = 1. Device 102 gives
    // 18 + 1 = 19 and 7 + 3 + 1 = 11, and device 101's 300 is capped to 255. The dish-0 price 00
    // 04 D2 is 1234 fen, linked with a count of 1000 instead of the 250 g weighed.
    EXPECT_EQ(RespondTagBind(Context(), Bind(c.mode, c.pos, c.tail), c.state), c.answer);
    // No link is tried for an unknown tag, an unknown dish, dish 0 without a price, a missing
    // current dish, mode 3 or a terminal that is not live.
    ASSERT_EQ(link_calls_.size(), c.links.size());
    for (size_t i = 0; i < c.links.size(); ++i) {
      // Link calls name the device code (101, 102), not the terminal's POS id, together with the
      // dish id, the unit price and the count.
      EXPECT_EQ(link_calls_[i].posid, c.links[i].posid);
      EXPECT_EQ(link_calls_[i].uid, c.links[i].uid);
      EXPECT_EQ(link_calls_[i].dishid, c.links[i].dishid);
      EXPECT_EQ(link_calls_[i].unit_price, c.links[i].unit_price);
      EXPECT_EQ(link_calls_[i].count, c.links[i].count);
    }
  }
}

}  // namespace
}  // namespace brivel::link
