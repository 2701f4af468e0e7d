/*
 * Exercises TCurrDishs: adding, finding, updating and removing entries by device code, Itemclear,
 * and setdevicedish's per-element answers and notices. FakeHost maps device codes to groups and
 * records each notified device. The fixture grants only group G1. D1 has an entry carrying an old
 * dish, short code and sodium; D2 has an empty entry in G2; D3 belongs to G1 with no entry yet.
 */
#include "cache/curr_dishs.h"

#include <gtest/gtest.h>

#include <map>

#include "cache/dishes.h"
#include "cache/nu_dishs.h"
#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

class FakeHost : public CurrDishHost {
 public:
  // Devices missing from `groups` get "", the host's answer for an unknown device.
  std::string LocateGroupCodeByDeviceCode(const std::string& code) override {
    const auto it = groups.find(code);
    return it == groups.end() ? std::string() : it->second;
  }
  std::string CurrMealCode() override { return "3_2"; }
  void UpdateNotifyToDevice(const std::string& DeviceID) override { notified.push_back(DeviceID); }

  std::map<std::string, std::string> groups;
  std::vector<std::string> notified;
};

TEST(CurrDishsTest, EntriesByDevice) {
  TCurrDishs cur;
  EXPECT_FALSE(cur.InsertItem(""));
  EXPECT_TRUE(cur.InsertItem("D1"));
  EXPECT_TRUE(cur.InsertItem("D1"));  // already there: true, nothing added
  EXPECT_TRUE(cur.InsertItem("D2"));
  EXPECT_EQ(cur.Count(), 2u);
  EXPECT_FALSE(cur.LocateByDeviceid(""));

  TCurrDishItem e = *cur.LocateByDeviceid("D2");
  e.fDishID = "X";
  e.fDishName = "鱼";
  e.fDishName_E = "fish";
  e.fDishPrice = Currency::FromInt(9);
  e.fType = 2;
  e.fNa = e.fDf = Currency::FromInt(1);
  ASSERT_TRUE(cur.UpdateItem(e));
  EXPECT_EQ(cur.LocateByDishId("X")->fdeviceCode, "D2");

  // Itemclear is called on the local copy, not on the cached entry.
  e.Itemclear();
  EXPECT_EQ(e.fDishID, "X");
  EXPECT_EQ(e.fDishName_E, "fish");
  EXPECT_EQ(e.fDishPrice, Currency());
  EXPECT_EQ(e.fType, 0);
  EXPECT_EQ(e.fNa, Currency());
  EXPECT_EQ(e.fDf, Currency());

  EXPECT_FALSE(cur.DeleteItem(""));
  EXPECT_FALSE(cur.DeleteItem("D9"));
  EXPECT_TRUE(cur.DeleteItem("D2"));
  // Removing D2 also removes it from the dish index, so X is no longer found.
  EXPECT_FALSE(cur.LocateByDishId("X"));
  EXPECT_EQ(cur.Count(), 1u);
}

class SetDeviceDishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDishItem d;
    d.fDishID = "001";
    d.fDishName = "红烧肉";
    d.fSimpleCode = "HSR";
    d.fDishPrice = Currency::FromDouble(18.5);
    ASSERT_TRUE(dishes_.InsertItemToDB(d));
    d.fDishID = "002";
    d.fDishName = "青菜";
    ASSERT_TRUE(dishes_.InsertItemToDB(d));
    TNuDishItem n;
    n.fDishID = "001";
    n.fClairol = Currency::FromInt(300);
    n.fdf = Currency::FromDouble(1.5);
    ASSERT_TRUE(nu_.InsertItemToDB(n));
    // D3 is in the granted group but has no entry, to show that setdevicedish creates one.
    host_.groups = {{"D1", "G1"}, {"D2", "G2"}, {"D3", "G1"}};
    cur_.InsertItem("D1");
    cur_.InsertItem("D2");
    TCurrDishItem e = *cur_.LocateByDeviceid("D1");
    e.fDishID = "009";
    e.fDishName_E = "old";
    e.fNa = Currency::FromInt(5);
    cur_.UpdateItem(e);
  }

  bool Set(const std::string& request, std::string& out) {
    return cur_.setdevicedish(request, out, {"G1"}, dishes_, nu_, host_);
  }

  testing::TestDatabase db_;
  TDishes dishes_;
  TNuDishs nu_;
  TCurrDishs cur_;
  FakeHost host_;
};

TEST_F(SetDeviceDishTest, AnswersPerEntryInRequestOrder) {
  std::string out;
  // Two elements lack a member and are dropped. D2's group G2 is not granted and 404 is no dish,
  // leaving four answers in request order.
  ASSERT_TRUE(Set(R"([{"devicecode":"D1","dishcode":"001"},{"devicecode":"D2","dishcode":"001"},)"
                  R"({"devicecode":"D1","dishcode":"404"},{"dishcode":"001"},{"devicecode":"D1"},)"
                  R"({"devicecode":"D3","dishcode":"002"}])",
                  out));
  EXPECT_EQ(out, R"({"devicedish":[{"devicecode":"D1","dishcode":"001","result":"9000","resultmsg":"SUCCESS"},)"
                 R"({"devicecode":"D2","dishcode":"001","result":"9006","resultmsg":"NOT_POWER"},)"
                 R"({"devicecode":"D1","dishcode":"404","result":"9001","resultmsg":"DISHCODE_NOT_T_EXIST"},)"
                 R"({"devicecode":"D3","dishcode":"002","result":"9000","resultmsg":"SUCCESS"}]})");

  const auto d1 = cur_.LocateByDeviceid("D1");
  EXPECT_EQ(d1->fDishID, "001");
  EXPECT_EQ(d1->fDishName, "红烧肉");
  EXPECT_EQ(d1->fDishName_E, "old");  // the short code is left as it was
  EXPECT_EQ(d1->fDishPrice, Currency::FromDouble(18.5));
  EXPECT_EQ(d1->fClairol, Currency::FromInt(300));
  EXPECT_EQ(d1->fDf, Currency::FromDouble(1.5));
  // 001's nutrition row has no sodium, so the old 5 is cleared to 0.
  EXPECT_EQ(d1->fNa, Currency());
  EXPECT_EQ(cur_.LocateByDeviceid("D2")->fDishID, "");  // not granted: unchanged
  // A granted device without an entry gets one.
  const auto d3 = cur_.LocateByDeviceid("D3");
  ASSERT_TRUE(d3);
  EXPECT_EQ(d3->fDishID, "002");
  // Dish 002 has no nutrition row, so every nutrition value is 0.
  EXPECT_EQ(d3->fClairol, Currency());
  // Only the successful devices are notified, in request order.
  EXPECT_EQ(host_.notified, (std::vector<std::string>{"D1", "D3"}));
}

TEST_F(SetDeviceDishTest, RequestThatIsNoArrayFails) {
  // A JSON object, unparsable text and empty text all fail without writing `out`.
  for (const char* request : {R"({"devicecode":"D1","dishcode":"001"})", "nonsense", ""}) {
    std::string out = "untouched";
    EXPECT_FALSE(Set(request, out)) << request;
    EXPECT_EQ(out, "untouched");
  }
  std::string out;
  // An empty array is valid: an empty answer list and no notices.
  ASSERT_TRUE(Set("[]", out));
  EXPECT_EQ(out, R"({"devicedish":[]})");
  EXPECT_TRUE(host_.notified.empty());
}

}  // namespace
}  // namespace brivel::cache
