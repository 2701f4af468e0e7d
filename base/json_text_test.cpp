/*
 * Tests the canonical JSON text and the readers declared in json_text.h, each as a table of inputs
 * and expected outputs. Most cases go through Canon, which parses with CanonicalAnsiFromJson and
 * reads the ANSI bytes back as UTF-8, so the expected texts can be written in UTF-8. The
 * name-order, text and number tests call Utf16Less, JsonAsText and JsonNumber directly. Every
 * failing expectation prints its input.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <limits>
#include <optional>

#include "base/text.h"

namespace brivel {
namespace {

// When the text is not JSON, this records a failure and returns "", so the comparison that follows
// fails as well.
std::string Canon(std::string_view json) {
  const auto ansi = CanonicalAnsiFromJson(json);
  EXPECT_TRUE(ansi.has_value()) << json;
  return ansi ? AnsiToUtf8(*ansi) : std::string();
}

// Names compare by code unit, so "B" (0x42) comes before "_" (0x5F), which comes before "a"
// (0x61).
TEST(CanonicalJsonTest, SortsObjectMembersButNotObjectsInsideArrays) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      // upper case before "_" before lower case
      {R"({"b":1,"a":2,"_":3,"B":4})", R"({"B":4,"_":3,"a":2,"b":1})"},
      // nested objects sorted, at every depth reached through objects
      {R"({"z":{"y":{"b":1,"a":2},"x":0},"a":null})", R"({"a":null,"z":{"x":0,"y":{"a":2,"b":1}}})"},
      // arrays keep order; objects in arrays and below them keep member order
      {R"({"v":[{"b":1,"a":{"d":1,"c":2}},3,"s"],"k":[]})", R"({"k":[],"v":[{"b":1,"a":{"d":1,"c":2}},3,"s"]})"},
      {R"([{"b":1,"a":2}])", R"([{"b":1,"a":2}])"},
      {R"({"public_response":{"msg":"m","code":"9000"},"private_response":null})",
       R"({"private_response":null,"public_response":{"code":"9000","msg":"m"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Canon(c.in), c.out) << c.in;
}

// Reals keep at most 15 significant digits, so 123456789.123456789 becomes 123456789.123457.
// Integers up to 18446744073709551615 come out exactly as they were read.
TEST(CanonicalJsonTest, WritesNumbersInShortGeneralForm) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"18", "18"},
      {"18.0", "18"},
      {"0.35", "0.35"},
      {"6.3", "6.3"},
      {"6.30", "6.3"},
      {"-0.5", "-0.5"},
      {"0.1", "0.1"},
      {"123456789.123456789", "123456789.123457"},
      {"0.0001", "0.0001"},
      {"1.5e-7", "1.5E-7"},
      {"1e20", "1E20"},
      {"-2.5E+300", "-2.5E300"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "18446744073709551615"},
      {"-42", "-42"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    // Each number is tested as the member "n" of an object, both in the input and in the expected
    // text.
    EXPECT_EQ(Canon(std::string(R"({"n":)") + c.in + "}"), std::string(R"({"n":)") + c.out + "}") << c.in;
  }
}

// The cases check that compacting removes blanks in pairs. Three blanks lose one pair and keep
// one, and four blanks lose two pairs and keep none.
TEST(CanonicalJsonTest, EscapesOnlyWhatJsonNeedsAndCompactsBlanks) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"s":"q\"b\\s\/x"})", R"({"s":"q\"b\\s/x"})"},
      {R"({"s":"a\nb\r\n\t\u0001\u001f"})", R"({"s":"a\nb\r\n\t\u0001\u001f"})"},
      {R"({"s":"价格 6.3元"})", R"({"s":"价格 6.3元"})"},
      {R"({"s":"\ud83d\ude00 x"})", R"({"s":"? x"})"},  // CP936 cannot hold it
      {R"({"s":"a  b"})", R"({"s":"ab"})"},             // a pair of blanks goes
      {R"({"s":"a   b"})", R"({"s":"a b"})"},           // an odd run keeps one
      {R"({"s":"a    b"})", R"({"s":"ab"})"},
      {" \r\n {\"s\" : \"x\"}\r\n ", R"({"s":"x"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Canon(c.in), c.out) << c.in;
}

// Empty text, an unclosed brace, a trailing comma and single-quoted names all yield nullopt.
TEST(CanonicalJsonTest, RejectsWhatIsNotJson) {
  for (const char* in : {"", "{", "not json", R"({"a":1,})", "{'a':1}"}) {
    EXPECT_FALSE(CanonicalAnsiFromJson(in).has_value()) << in;
  }
}

// U+1F600 is encoded as the surrogate D83D, which is below FF01, so it sorts first even though its
// code point and its first UTF-8 byte (F0 against EF) are larger. "é" (U+00E9) sorts after "z"
// (0x7A).
TEST(CanonicalJsonTest, ComparesNamesAsUtf16CodeUnits) {
  struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"Z", "a", true},
      {"a", "ab", true},
      {"ab", "a", false},
      {"a", "a", false},
      {"é", "z", false},
      {"\xF0\x9F\x98\x80", "\xEF\xBC\x81", true},  // U+1F600 (D83D DE00) before U+FF01
      {"\xEF\xBC\x81", "\xF0\x9F\x98\x80", false},
      {"\xE4\xB8\x80", "\xEF\xBC\x81", true},  // U+4E00 before U+FF01
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16Less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// A null reads as "", a real drops trailing zeros, and a nested object comes back with its members
// sorted.
TEST(CanonicalJsonTest, ReadsValuesAsText) {
  const auto v = boost::json::parse(R"({"s":"12","i":12,"r":6.30,"b":true,"n":null,"o":{"b":1,"a":2}})");
  const auto& o = v.get_object();
  EXPECT_EQ(JsonAsText(o.at("s")), "12");
  EXPECT_EQ(JsonAsText(o.at("i")), "12");
  EXPECT_EQ(JsonAsText(o.at("r")), "6.3");
  EXPECT_EQ(JsonAsText(o.at("b")), "true");
  EXPECT_EQ(JsonAsText(o.at("n")), "");
  EXPECT_EQ(JsonAsText(o.at("o")), R"({"a":2,"b":1})");
}

// "1e999" is rejected because it overflows a double, and infinities or NaN are rejected whether
// they come as numbers or as text.
TEST(CanonicalJsonTest, ReadsOnlyFiniteNumbers) {
  struct {
    boost::json::value v;
    std::optional<double> number;
  } cases[] = {
      {boost::json::value(12), 12.0},
      {boost::json::value(" 12.5 "), 12.5},
      {boost::json::value(-0.25), -0.25},
      {boost::json::value("x"), std::nullopt},
      {boost::json::value(nullptr), std::nullopt},
      // Text that reads as a double but is no number a caller can compare or cast.
      {boost::json::value("nan"), std::nullopt},
      {boost::json::value("-inf"), std::nullopt},
      {boost::json::value("infinity"), std::nullopt},
      {boost::json::value("1e999"), std::nullopt},
      {boost::json::value(std::numeric_limits<double>::infinity()), std::nullopt},
      {boost::json::value(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonNumber(c.v), c.number) << WriteJson(c.v);
}

}  // namespace
}  // namespace brivel
