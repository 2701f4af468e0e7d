/*
 * Checks the shared helpers against fixed expected outputs, because peers compare these byte for
 * byte. It covers the CRC-8 check value, well-known digests of "abc", Base64 line breaking and its
 * stop at "=", URL coding of reserved and malformed text, trimming with cutting by UTF-16
 * characters, the fallback date, splitting with empty items, and the range of RandomBelow.
 */
#include "base/helpers.h"

#include <gtest/gtest.h>

#include <set>

namespace brivel {
namespace {

TEST(HelpersTest, Crc8Maxim) {
  EXPECT_EQ(Crc8Maxim("123456789"), 0xA1);
  EXPECT_EQ(Crc8Maxim(""), 0);
}

TEST(HelpersTest, Digests) {
  EXPECT_EQ(Sha1HexLower("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Md5Hex("abc", false), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("abc", true), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(Md5Hex("中", false), Md5Hex("\xE4\xB8\xAD", false));  // UTF-8 bytes are hashed
}

TEST(HelpersTest, Base64) {
  const std::string hundred(100, 'a');
  const std::string enc = Base64EncodeText(hundred);
  // 100 bytes encode to 136 characters (34 groups of 4), plus one CR LF after the 76th character,
  // giving 138; the next check shows no second break follows.
  ASSERT_EQ(enc.size(), 136u + 2);
  EXPECT_EQ(enc.substr(76, 2), "\r\n");
  EXPECT_EQ(enc.find("\r\n", 78), std::string::npos);
  EXPECT_EQ(Base64DecodeText(enc), hundred);
  EXPECT_EQ(Base64EncodeText("中文"), "5Lit5paH");
  EXPECT_EQ(Base64DecodeText("5Lit\r\n5paH"), "中文");
  EXPECT_EQ(Base64DecodeText("YQ==garbage"), "a");  // "=" ends the data
  EXPECT_EQ(Base64EncodeLine("ab"), "YWI=");
}

TEST(HelpersTest, UrlCoding) {
  EXPECT_EQ(UrlEncodeText("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  // "~" is outside the unreserved set, so it comes out as the escape of its byte, %7E.
  EXPECT_EQ(UrlEncodeText("!$'()*-.@_~"), "!$'()*-.@_%7E");
  EXPECT_EQ(UrlDecodeText("a+b%26c%3Dd%2F%C3%A9"), "a b&c=d/é");
  EXPECT_EQ(UrlDecodeText("%zz%4"), "%zz%4");  // malformed escapes stay as they are
}

TEST(HelpersTest, TrimAndCut) {
  EXPECT_EQ(TrimAndCut("  abcdef ", 4), "abcd");
  EXPECT_EQ(TrimAndCut("  ", 4), "");
  EXPECT_EQ(TrimAndCut("abc", 0), "");
  EXPECT_EQ(TrimAndCut(" 中文字 ", 2), "中文");
}

TEST(HelpersTest, ParseDateTime2000) {
  const DateTime def = DateTime::Encode(2000, 1, 1);
  EXPECT_EQ(ParseDateTime2000(""), def);
  EXPECT_EQ(ParseDateTime2000("2024-13-40 25:00:00"), def);
  EXPECT_EQ(ParseDateTime2000("2024-02-29"), def);
  EXPECT_EQ(ParseDateTime2000(" 2024-02-29 08:30:00 "), DateTime::Encode(2024, 2, 29, 8, 30));
}

TEST(HelpersTest, SplitByText) {
  std::vector<std::string> list;
  EXPECT_FALSE(SplitByText("a", ",", nullptr));
  ASSERT_TRUE(SplitByText("a,,b", ",", &list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "b"}));
  SplitByText("abc", ",", &list);
  EXPECT_EQ(list, (std::vector<std::string>{"abc"}));
  SplitByText("a,b,", ",", &list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", ""}));
  // A 400-character item before a two-character separator checks that a long head comes through
  // whole.
  const std::string long_head(400, 'x');
  SplitByText(long_head + "||tail", "||", &list);
  EXPECT_EQ(list, (std::vector<std::string>{long_head, "tail"}));
}

TEST(HelpersTest, RandomBelowStaysInRange) {
  std::set<int64_t> seen;
  // 2000 draws over five values make it all but certain that each value appears, so the set-size
  // check fails only when some value is never produced.
  for (int i = 0; i < 2000; ++i) {
    const int64_t v = RandomBelow(5);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 5);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(RandomBelow(0), 0);
}

}  // namespace
}  // namespace brivel
