/*
 * Unit tests of the biz_content readers and of the two unknown-token answers, each driven by a
 * table of JSON texts with either the expected value or a BizMemberError. They show how absence,
 * null, numeric strings, reals and out-of-range values are read, how amounts are rounded to four
 * decimals, and which fields each unknown-token answer sets.
 */
#include "api/device_request.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <optional>

namespace brivel::api {
namespace {

namespace json = boost::json;

// as_object throws if the text is not a JSON object, so every case text must be one.
json::object Biz(const char* text) { return json::parse(text).as_object(); }

TEST(DeviceRequestTest, IntegersComeAsNumbersOrNumericTextAndOtherwiseThrow) {
  struct {
    const char* biz;
    std::optional<int64_t> value;  // nullopt: BizMemberError
  } cases[] = {
      {R"({})", 1000},  // absent: the default
      {R"({"n":null})", 1000},
      {R"({"n":350})", 350},
      {R"({"n":-5})", -5},
      {R"({"n":350.9})", 350},  // a real by its integer part
      {R"({"n":" 350 "})", 350},
      {R"({"n":"+21"})", 21},
      {R"({"n":"1e3"})", 1000},
      {R"({"n":"abc"})", std::nullopt},
      {R"({"n":""})", std::nullopt},
      {R"({"n":true})", std::nullopt},
      {R"({"n":{}})", std::nullopt},
      {R"({"n":[1]})", std::nullopt},
      {R"({"n":1e30})", std::nullopt},
      {R"({"n":18446744073709551615})", std::nullopt},
      {R"({"n":"1e400"})", std::nullopt},
      {R"({"n":922337203685477})", 922337203685477},  // the largest amount a Currency holds
      {R"({"n":922337203685478})", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::object biz = Biz(c.biz);
    if (c.value) {
      // The bounds are those of a Currency amount, 922337203685477 at most, so one above it fails
      // on hi rather than on the int64 range.
      EXPECT_EQ(BizInteger(biz, "n", 1000, INT64_MIN / 10000, INT64_MAX / 10000), *c.value) << c.biz;
    } else {
      EXPECT_THROW(BizInteger(biz, "n", 1000, INT64_MIN / 10000, INT64_MAX / 10000), BizMemberError) << c.biz;
    }
  }
}

// raw is the amount times 10000: 1.23456 rounds to 12346, and 3 becomes 30000.
TEST(DeviceRequestTest, MoneyIsRoundedToFourDecimalsAndMustFitACurrency) {
  struct {
    const char* biz;
    std::optional<int64_t> raw;
  } cases[] = {
      {R"({})", 0},
      {R"({"p":12.5})", 125000},
      {R"({"p":"12.5"})", 125000},
      {R"({"p":3})", 30000},
      {R"({"p":1.23456})", 12346},
      {R"({"p":-1.25})", -12500},
      {R"({"p":1e15})", std::nullopt},
      {R"({"p":922337203685478})", std::nullopt},
      {R"({"p":"x"})", std::nullopt},
      {R"({"p":[]})", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::object biz = Biz(c.biz);
    if (c.raw) {
      EXPECT_EQ(BizMoney(biz, "p", Currency()).raw(), *c.raw) << c.biz;
    } else {
      EXPECT_THROW(BizMoney(biz, "p", Currency()), BizMemberError) << c.biz;
    }
  }
}

TEST(DeviceRequestTest, TextAndArrayMembers) {
  // n shows that a number is returned as its canonical text, and z that null reads as "".
  const json::object biz = Biz(R"({"s":"a b","n":100202,"r":0.35,"o":{"x":1},"z":null,"t":["x"],"u":"[]"})");
  EXPECT_EQ(BizText(biz, "s"), "a b");
  EXPECT_EQ(BizText(biz, "n"), "100202");
  EXPECT_EQ(BizText(biz, "r"), "0.35");
  EXPECT_EQ(BizText(biz, "o"), R"({"x":1})");
  EXPECT_EQ(BizText(biz, "z"), "");
  EXPECT_EQ(BizText(biz, "missing"), "");
  ASSERT_NE(BizArray(biz, "t"), nullptr);
  EXPECT_EQ(BizArray(biz, "t")->size(), 1u);
  EXPECT_EQ(BizArray(biz, "u"), nullptr);  // a string holding an array is not one
  EXPECT_EQ(BizArray(biz, "missing"), nullptr);
}

// The subcode variant sets only subcode and submsg, so code keeps what a fresh DeviceAnswer holds.
// The code variant leaves subcode and submsg at their fresh values.
TEST(DeviceRequestTest, UnknownTokenAnswersInSubcodeOrInCode) {
  DeviceAnswer in_sub;
  AnswerTokenUnknownInSubcode(in_sub);
  EXPECT_EQ(in_sub.code, "9001");
  EXPECT_EQ(in_sub.subcode, "01");
  EXPECT_EQ(in_sub.submsg, "失败[可能是TOKEN已失效,请重新握手注册]");

  DeviceAnswer in_code;
  AnswerTokenUnknownInCode(in_code);
  EXPECT_EQ(in_code.code, "1002");
  EXPECT_EQ(in_code.msg, "失败[可能是TOKEN已失效,请重新握手注册]");
  EXPECT_EQ(in_code.subcode, "");
  EXPECT_EQ(in_code.submsg, "未处理");
}

}  // namespace
}  // namespace brivel::api
