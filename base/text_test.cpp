#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>

namespace brivel {
namespace {

TEST(TextTest, AnsiRoundTripAndUnmappable) {
  const std::string zh = "膳食纤维";
  const std::string ansi = Utf8ToAnsi(zh);
  EXPECT_EQ(ansi, "\xC9\xC5\xCA\xB3\xCF\xCB\xCE\xAC");
  EXPECT_EQ(AnsiToUtf8(ansi), zh);
  EXPECT_EQ(Utf8ToAnsi("a😀b"), "a?b");  // outside CP936
  EXPECT_EQ(Utf8ToAnsi("a\xFF"
                       "b"),
            "a?b");                      // not UTF-8
  EXPECT_EQ(AnsiToUtf8("a\x81"), "a?");  // a lead byte with nothing after it
  EXPECT_EQ(Utf8ToAnsi("plain"), "plain");
}

TEST(TextTest, Utf16Counting) {
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("中文"), 2u);
  EXPECT_EQ(Utf16Length("a😀"), 3u);
  EXPECT_EQ(Utf16Left("中文abc", 3), "中文a");
  EXPECT_EQ(Utf16Left("a😀b", 2), "a");  // a surrogate pair is never split
}

TEST(TextTest, ValidUtf8) {
  EXPECT_TRUE(IsValidUtf8("中文"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));  // overlong
  EXPECT_FALSE(IsValidUtf8("\xD6\xD0"));  // GBK bytes
  EXPECT_EQ(ToUtf8Lenient("\xD6\xD0"), "中");
}

TEST(TextTest, CompactText) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  {\"a\":\"x  y\"}\r\n", "{\"a\":\"xy\"}"},
      {"a\r\nb", "ab"},
      {"a   b", "a b"},  // three blanks leave one
      {"a    b", "ab"},
      {"a\rb\nc", "a\rb\nc"},
      {"  no pair at all \t", "no pair at all"},
      {"a\r\r\n\nb", "a\r\nb"},  // one pass: the pair that closes up stays
      {" \r\n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CompactText(c.in), c.out) << c.in;
}

TEST(TextTest, CaseHelpers) {
  EXPECT_TRUE(EqualsIgnoreCase("Brivel.Device.OnMeter", "brivel.device.onmeter"));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
  EXPECT_TRUE(ContainsIgnoreCase("HTTPS://x", "https:"));
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
}

}  // namespace
}  // namespace brivel

namespace brivel {
namespace {

TEST(TextTest, Utf8ToUtf16) {
  EXPECT_EQ(Utf8ToUtf16("a中😀"), (std::u16string{u'a', u'中', 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b\xE4\xB8"),
            u"a?b??");  // a cut character: one '?' per byte
}

// One rule for every whole-text number: trimmed, an optional sign, decimal to
// the end; what the database, the terminal link, the caches and the API read.
TEST(TextTest, WholeTextNumbers) {
  struct {
    const char* text;
    std::optional<int64_t> integer;
    std::optional<double> real;
  } cases[] = {
      {"12", 12, 12.0},
      {" +12 ", 12, 12.0},
      {"-3", -3, -3.0},
      {"\t7\r\n", 7, 7.0},
      {" -3.5 ", std::nullopt, -3.5},
      {"1e3", std::nullopt, 1000.0},
      {"", std::nullopt, std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"0x1F", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, 9223372036854775807.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt64(c.text), c.integer) << c.text;
    EXPECT_EQ(ParseDouble(c.text), c.real) << c.text;
  }
}

}  // namespace
}  // namespace brivel
