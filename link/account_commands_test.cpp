/*
 * Tests the account commands against a LinkFixture's caches, database, clock and parameters,
 * comparing whole answer payloads byte for byte and reading stored rows back with SQL. Expected
 * 0x72 answers are built independently by Account, which writes the amount with plain PutBE24 from
 * fen. Database failures are simulated by taking the fixture's database down or by adding triggers
 * that abort inserts or updates. From the expectations, kStateOk is 0x11, kStateFail is 0x22 and
 * kStateNotLive is 0xFF.
 */
#include "link/account_commands.h"

#include <gtest/gtest.h>

#include "base/striped_locks.h"
#include "base/text.h"
#include "link/testing/link_test_support.h"
#include "terminal/encoding.h"

namespace brivel::link {
namespace {

using testing::Bytes;

class AccountCommandsTest : public testing::LinkFixture {
 protected:
  // Every request carries echo 0x3C, which each expected answer repeats in byte 1; the terminal
  // defaults to "1".
  static AccountRequest Req(uint8_t mode, const std::string& tag, uint16_t weight = 0, const std::string& pos = "1") {
    AccountRequest r;
    r.posid = pos;
    r.mode = mode;
    r.echo = 0x3C;
    r.tag = tag;
    r.weight = weight;
    return r;
  }
  // The 17-byte 0x72 answer.
  static Bytes Account(uint8_t state, uint8_t kind, const std::string& name, uint8_t flag, int64_t fen) {
    // Mirrors RespondAccountInfo's layout but starts from raw fen, so a wrong conversion in
    // PutFenBE24 shows up as a mismatch.
    Bytes b(17, 0);
    b[0] = state;
    b[1] = 0x3C;
    b[2] = kind;
    PutAnsi(&b[3], 8, name);
    b[12] = flag;
    PutBE24(&b[13], fen);
    b[16] = PayloadCheckByte(std::span<const uint8_t>(b.data(), 16));
    return b;
  }
  std::optional<Bytes> Info(const AccountRequest& r, uint8_t state = kStateOk) {
    return RespondAccountInfo(Context(), r, state);
  }
  // Parses the single scalar that the query returns.
  int64_t Count(const std::string& sql) { return std::stoll(Scalar(sql)); }
};

TEST_F(AccountCommandsTest, AccountQueryInWorkMode2) {
  struct {
    const char* name;
    AccountRequest req;
    uint8_t state;
    Bytes answer;
  } cases[] = {
      {"bound tag", Req(0, testing::kBoundTag), kStateOk, Account(0x11, 2, "张伟", 1, 2550)},
      {"manager tag", Req(0, testing::kManagerTag), kStateOk, Account(0x11, 1, "王建国", 1, 0)},
      {"nobody's tag", Req(0, testing::kFreeTag), kStateOk, Account(0x11, 0, "", 0, 0)},
      {"unregistered tag", Req(0, testing::kUnknownTag), kStateOk, Account(0x11, 0, "", 0, 0)},
      {"another mode", Req(1, testing::kBoundTag), kStateOk, Account(0x22, 0, "", 0, 0)},
      {"not live", Req(0, testing::kBoundTag), kStateNotLive, Account(0xFF, 0, "", 0, 0)},
  };
  // Outside mode 3, registration is not checked: a free tag and an unknown tag both answer ok with
  // the empty account. The bound tag's order totals 2550 fen, a mode other than 0 fails, and a
  // not-live state comes back as 0xFF.
  for (const auto& c : cases) EXPECT_EQ(Info(c.req, c.state), c.answer) << c.name;
}

TEST_F(AccountCommandsTest, AQueryRefreshesTheBinding) {
  // Advancing the clock makes the refreshed last-use time differ from the fixture's, so the checks
  // show the query wrote it to both the cache and the table.
  clock_.Advance(60000);
  ASSERT_TRUE(Info(Req(0, testing::kBoundTag)));
  EXPECT_EQ(user_actives_.LocateByREQ(0, testing::kBoundOrder)->flasttime, clock_.Now());
  EXPECT_EQ(Scalar("select lasttime from t_s_user_active where orderid = 'NO20240305000001123'").substr(0, 19),
            "2024-03-05 14:08:09");
}

TEST_F(AccountCommandsTest, WorkMode3OpensAWalkInOrderForARegisteredTag) {
  para_.iWorkMode = 3;
  // An unregistered tag fails, and the tag is logged.
  EXPECT_EQ(Info(Req(0, testing::kUnknownTag)), Account(0x22, 0, "", 0, 0));
  EXPECT_TRUE(Logged("4|RespondAccountInfo - 标签未入库 [E0040150000000FF]"));
  EXPECT_EQ(Info(Req(0, testing::kManagerTag)), Account(0x11, 1, "王建国", 1, 0));
  EXPECT_EQ(Info(Req(0, testing::kBoundTag)), Account(0x11, 2, "张伟", 1, 2550));

  // The free tag asked from terminal "2" opens an order. Its number is 19 characters long, and the
  // walk-in name is "临客" plus the number's last two characters, with amount 0.
  const auto first = Info(Req(0, testing::kFreeTag, 0, "2"));
  const std::string order = Scalar("select orderid from t_s_order_active where cid = 'E004015000000002'");
  ASSERT_EQ(order.size(), 19u);
  EXPECT_EQ(order.substr(0, 10), "NO20240305");
  const std::string walk_in = "临客" + order.substr(17);
  EXPECT_EQ(first, Account(0x11, 2, walk_in, 1, 0));
  EXPECT_EQ(Scalar("select mealid from t_s_order_active where orderid = '" + order + "'"), "2_2");
  // The new binding uses the tag as its cid and records the terminal that asked.
  EXPECT_EQ(Scalar("select tag || '/' || cid || '/' || posid from t_s_user_active where orderid = '" + order + "'"),
            "E004015000000002/E004015000000002/2");

  // The tag now has its account: the same walk-in, no second order.
  EXPECT_EQ(Info(Req(0, testing::kFreeTag)), Account(0x11, 2, walk_in, 1, 0));
  EXPECT_EQ(Count("select count(*) from t_s_order_active where cid = 'E004015000000002'"), 1);

  // The database refusing a number leaves the terminal without an answer.
  db_.GoDown();
  // A tag without a binding needs a new order number; with the database down none is issued, so no
  // answer is built.
  EXPECT_EQ(Info(Req(0, "E004015000000003")), std::nullopt);
  db_.ComeBack();
  EXPECT_TRUE(Logged("4|RespondAccountInfo - 申请订单号失败 Tag[E004015000000003]"));
}

TEST_F(AccountCommandsTest, ConsumptionBooksWeightTimesPrice) {
  // 250 g of a dish at 12.00 is 3.00.
  EXPECT_EQ(RespondTransaction(Context(), Req(0, testing::kBoundTag, 250), kStateOk),
            (Bytes{0x11, 0x3C, 0x00, 0x00, 0x01, 0x2C, 0x03}));
  // Byte 2 being 0 is kBooked, and 0x00 0x01 0x2C is 300 fen. The stored line holds dish code,
  // dish guid, terminal, input method 1, and 0.25 kg at 12.00.
  EXPECT_EQ(Scalar("select warescode || '/' || uuid || '/' || posid || '/' || inputmethod || '/' || "
                   "printf('%.4f/%.2f/%.2f', amount, unitprice, moneysum) from t_s_order_detail "
                   "where orderid = 'NO20240305000001123'"),
            "200201/G-200201/1/1/0.2500/12.00/3.00");
  // The order's line count and total grow by the booked line: 25.50 + 3.00 = 28.50.
  EXPECT_EQ(Scalar("select printf('%d/%.2f', recordcount, moneysum) from t_s_order_active "
                   "where orderid = 'NO20240305000001123'"),
            "2/28.50");
  EXPECT_EQ(order_actives_.LocateByREQ(0, testing::kBoundOrder)->fmoneysum, Currency::FromCents(2850));

  // 1 g of a dish at 0.50 is 0.0005, booked as the minimum 0.01.
  EXPECT_EQ(RespondTransaction(Context(), Req(0, testing::kBoundTag, 1, "2"), kStateOk),
            (Bytes{0x11, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x03}));
  // Terminal "2"'s current dish costs 0.50, and the line is stored at the answered minimum of
  // 0.01.
  EXPECT_EQ(Count("select count(*) from t_s_order_detail where moneysum = 0.01 and posid = '2'"), 1);
}

// The amount booked is the amount answered, in whole fen as the terminal
// shows it; an amount too large for the answer is sent as its limit.
TEST_F(AccountCommandsTest, ConsumptionBooksWhatTheTerminalShows) {
  struct {
    int64_t price_cents;
    uint16_t grams;
    Bytes money;         // bytes 3-5 of the answer
    const char* booked;  // moneysum of the line
  } cases[] = {
      {7800, 1, {0x00, 0x00, 0x07}, "0.0700"},              // 0.078: 7 fen shown, 7 fen booked
      {1234, 333, {0x00, 0x01, 0x9A}, "4.1000"},            // 4.10922
      {50, 1, {0x00, 0x00, 0x01}, "0.0100"},                // the minimum
      {20000000, 1000, {0xFF, 0xFF, 0xFF}, "200000.0000"},  // 200 000.00 does not fit 3 bytes
  };
  // Each case rewrites the price of device "101"'s current dish and books a new line on the same
  // order; the newest rowid is the line just written. For example, 12.34 × 0.333 = 4.10922
  // truncates to 410 fen, 0x019A. 200 000.00 is 20 000 000 fen, which is above 0xFFFFFF, so the
  // answer is capped while the line keeps the full amount.
  for (const auto& c : cases) {
    auto cur = curr_dishs_.LocateByDeviceid("101");
    ASSERT_TRUE(cur);
    cur->fDishPrice = Currency::FromCents(c.price_cents);
    ASSERT_TRUE(curr_dishs_.UpdateItem(*cur));
    const Bytes answer = RespondTransaction(Context(), Req(0, testing::kBoundTag, c.grams), kStateOk);
    ASSERT_EQ(answer.size(), 7u);
    EXPECT_EQ(answer[0], kStateOk) << c.price_cents;
    EXPECT_EQ(Bytes(answer.begin() + 3, answer.begin() + 6), c.money) << c.price_cents;
    EXPECT_EQ(Scalar("select printf('%.4f', moneysum) from t_s_order_detail order by rowid desc limit 1"), c.booked)
        << c.price_cents;
  }
}

TEST_F(AccountCommandsTest, ConsumptionRefusals) {
  struct {
    const char* name;
    AccountRequest req;
    uint8_t state;
    Bytes answer;
  } cases[] = {
      {"no weight", Req(0, testing::kBoundTag, 0), kStateOk, {0x22, 0x3C, 0x01, 0, 0, 0, 0x03}},
      {"above iDishWeightMax", Req(0, testing::kBoundTag, 1001), kStateOk, {0x22, 0x3C, 0x01, 0, 0, 0, 0x03}},
      {"no account", Req(0, testing::kFreeTag, 250), kStateOk, {0x22, 0x3C, 0x02, 0, 0, 0, 0x03}},
      {"no current dish", Req(0, testing::kBoundTag, 250, "5"), kStateOk, {0x22, 0x3C, 0x03, 0, 0, 0, 0x03}},
      {"not live", Req(0, testing::kBoundTag, 250), kStateNotLive, {0x22, 0x3C, 0x99, 0, 0, 0, 0x03}},
      {"another mode", Req(2, testing::kBoundTag, 250), kStateOk, {0x11, 0x3C, 0x00, 0, 0, 0, 0x00}},
  };
  // 1001 g is above the fixture's maximum weight, and terminal "5" has no current dish. A mode
  // other than 0 answers ok with byte 6 zero, and no case books anything.
  for (const auto& c : cases) {
    EXPECT_EQ(RespondTransaction(Context(), c.req, c.state), c.answer) << c.name;
  }
  // No line was written, and the order total is still 25.50.
  EXPECT_EQ(Count("select count(*) from t_s_order_detail"), 0);
  EXPECT_EQ(order_actives_.LocateByREQ(0, testing::kBoundOrder)->fmoneysum, Currency::FromCents(2550));
}

TEST_F(AccountCommandsTest, NoWeighingLandsOnAnOrderWhoseAmountIsFixed) {
  // Being charged by the settlement: the order is claimed.
  ASSERT_TRUE(MoneyLocks().Claim(testing::kBoundOrder));
  // A claimed order counts as no account, so no weighing lands while the settlement charges it.
  EXPECT_EQ(RespondTransaction(Context(), Req(0, testing::kBoundTag, 250), kStateOk)[2], kNoAccount);
  MoneyLocks().Unclaim(testing::kBoundOrder);
  // Settled already (its binding not yet removed).
  auto order = *order_actives_.LocateByREQ(0, testing::kBoundOrder);
  // fsign 1 marks the order settled while its binding still points to it.
  order.fsign = 1;
  ASSERT_TRUE(order_actives_.EndOrderToDB(order));
  EXPECT_EQ(RespondTransaction(Context(), Req(0, testing::kBoundTag, 250), kStateOk)[2], kNoAccount);
  EXPECT_EQ(Count("select count(*) from t_s_order_detail"), 0);
}

TEST_F(AccountCommandsTest, ConsumptionThatTheDatabaseRefusesLeavesNoLine) {
  // With the database down, no line number is issued.
  db_.GoDown();
  EXPECT_EQ(RespondTransaction(Context(), Req(0, testing::kBoundTag, 250), kStateOk)[2], kNoDetailNumber);
  db_.ComeBack();

  // The trigger makes the line insert fail.
  ASSERT_TRUE(
      db_.Exec("create trigger refuse_line before insert on t_s_order_detail "
               "begin select raise(abort, 'refused'); end"));
  EXPECT_EQ(RespondTransaction(Context(), Req(0, testing::kBoundTag, 250), kStateOk)[2], kDetailNotStored);
  ASSERT_TRUE(db_.Exec("drop trigger refuse_line"));

  // This trigger makes the total update fail after the line was inserted; the count of 0 below
  // shows Book deleted that line again.
  ASSERT_TRUE(
      db_.Exec("create trigger refuse_sum before update on t_s_order_active "
               "begin select raise(abort, 'refused'); end"));
  EXPECT_EQ(RespondTransaction(Context(), Req(0, testing::kBoundTag, 250), kStateOk),
            (Bytes{0x22, 0x3C, kOrderNotUpdated, 0, 0, 0, 0x03}));
  EXPECT_EQ(Count("select count(*) from t_s_order_detail"), 0);
  EXPECT_EQ(order_actives_.LocateByREQ(0, testing::kBoundOrder)->fmoneysum, Currency::FromCents(2550));
}

TEST_F(AccountCommandsTest, AlertAndActionRecords) {
  // An alert in mode 2 of 1500 g is recorded as "2" and "1.500".
  EXPECT_EQ(RespondAlert(Context(), Req(2, testing::kBoundTag, 1500), kStateOk), (Bytes{0x11, 0x3C}));
  // A 1500 g alert in mode 2 is stored with event id "2" and weight "1.500".
  EXPECT_EQ(Scalar("select fEventID || '/' || fPOSID || '/' || fTag || '/' || fWeight from T_C_Alert"),
            "2/1/E004015000000001/1.500");
  // A not-live alert writes no record, so the count stays at 1.
  EXPECT_EQ(RespondAlert(Context(), Req(2, testing::kBoundTag, 1500), kStateNotLive), (Bytes{0x22, 0x3C}));
  EXPECT_EQ(Count("select count(*) from T_C_Alert"), 1);

  clock_.Advance(60000);
  // The action record also refreshes the binding's last use to the advanced clock.
  EXPECT_EQ(RespondEvent(Context(), Req(5, testing::kBoundTag, 250), kStateOk), (Bytes{0x11, 0x3C}));
  EXPECT_EQ(Scalar("select fEventID || '/' || fWeight from T_C_Event"), "5/0.250");
  EXPECT_EQ(user_actives_.LocateByREQ(0, testing::kBoundOrder)->flasttime, clock_.Now());
  EXPECT_EQ(RespondEvent(Context(), Req(5, testing::kBoundTag, 250), kStateNotLive), (Bytes{0x22, 0x3C}));

  // With the database down the record cannot be written, so the answer fails.
  db_.GoDown();
  EXPECT_EQ(RespondEvent(Context(), Req(5, testing::kBoundTag, 250), kStateOk), (Bytes{0x22, 0x3C}));
  db_.ComeBack();
}

}  // namespace
}  // namespace brivel::link
