/*
 * Tests ParseJsonText by writing each result back as compact text. A duplicate member name keeps
 * its first value at every depth and however the name is escaped. Strict syntax is enforced, huge
 * exponents give zero or infinity rather than NaN, and nesting stops exactly at kJsonMaxDepth.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json_text.h"

namespace brivel {
namespace {

// What a text reads as, written back compactly; "error" when it is refused.
std::string Read(std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value v = ParseJsonText(text, ec);
  // WriteJson keeps members in the order they were read, so the expected strings show both which
  // duplicate survived and the member order.
  return ec ? "error" : WriteJson(v);
}

TEST(JsonReadTest, ARepeatedMemberKeepsItsFirstValue) {
  struct {
    const char* text;
    const char* read;
  } cases[] = {
      {R"({"amount":350,"amount":-1})", R"({"amount":350})"},
      {R"({"a":{"x":1,"x":2},"a":3})", R"({"a":{"x":1}})"},
      {R"([{"k":"first","k":"second"},{"k":"other"}])", R"([{"k":"first"},{"k":"other"}])"},
      {R"({"a\u0062":1,"ab":2})", R"({"ab":1})"},  // the same name however it is escaped
      {R"({"b":1,"a":2,"b":3})", R"({"b":1,"a":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.text), c.read) << c.text;
}

TEST(JsonReadTest, ValuesAndStrictness) {
  struct {
    std::string text;
    const char* read;
  } cases[] = {
      {R"( {"s":"x\ny","i":-12,"u":18446744073709551615,"r":6.3,"t":true,"n":null,"e":[],"o":{}} )",
       R"({"s":"x\ny","i":-12,"u":18446744073709551615,"r":6.3,"t":true,"n":null,"e":[],"o":{}})"},
      {"12", "12"},
      {R"("text")", R"("text")"},
      {std::string(R"({"long":")") + std::string(5000, 'a') + R"("})",
       nullptr},  // strings of any length (checked below)
      {"", "error"},
      {"{", "error"},
      {R"({"a":1} x)", "error"},
      {R"({"a":1,})", "error"},
      {"[1,2,]", "error"},
      {"// c\n1", "error"},
      {"\"\xC0\xAF\"", "error"},
  };
  for (const auto& c : cases) {
    // A null expected text marks the case whose expected output is its own input, a 5000-character
    // string too long to write inline.
    if (c.read == nullptr) {
      EXPECT_EQ(Read(c.text), c.text);
      continue;
    }
    EXPECT_EQ(Read(c.text), c.read) << c.text;
  }
}

// Found by fuzz/json_fuzz: Boost's reader made "0e999" NaN, which passes
// every range check (x < lo || x > hi is false) on its way to a cast.
TEST(JsonReadTest, HugeExponentsNeverReadAsNan) {
  struct {
    const char* text;
    double value;
  } cases[] = {
      {"0e999", 0.0},
      {"-0.0e99999", -0.0},
      {"0E+400", 0.0},
      {"1e-99999", 0.0},
      {"1e308", 1e308},
      {"1e999", std::numeric_limits<double>::infinity()},
      {"-1e309", -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    boost::system::error_code ec;
    const boost::json::value v = ParseJsonText(c.text, ec);
    ASSERT_FALSE(ec) << c.text;
    ASSERT_TRUE(v.is_double()) << c.text;
    EXPECT_EQ(v.get_double(), c.value) << c.text;
    // signbit is checked separately because -0.0 == 0.0; "-0.0e99999" must stay negative zero.
    EXPECT_EQ(std::signbit(v.get_double()), std::signbit(c.value)) << c.text;
  }
  // The same rule holds inside objects and arrays, and the zero writes back as "0".
  EXPECT_EQ(Read(R"({"sort":0e999,"x":[0E400]})"), R"({"sort":0,"x":[0]})");
}

TEST(JsonReadTest, NestingUpToTheNamedLimit) {
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 64 nested arrays are accepted and 65 are refused; 100000 levels are refused as well.
  EXPECT_EQ(Read(nested(kJsonMaxDepth)), nested(kJsonMaxDepth));
  EXPECT_EQ(Read(nested(kJsonMaxDepth + 1)), "error");
  EXPECT_EQ(Read(nested(100000)), "error");
  EXPECT_EQ(kJsonMaxDepth, 64u);
}

}  // namespace
}  // namespace brivel
