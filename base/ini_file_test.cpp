/*
 * Tests the INI reader: integer text forms and their limits, the warning for a value that is not a
 * number, float forms, case-blind sections and keys with the first occurrence winning, skipped
 * lines, a byte order mark, CP936 values and quote stripping.
 */
#include "base/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace brivel {
namespace {

TEST(IniFileTest, IntegerForms) {
  struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"42", 42},
      {" -7 ", -7},
      {"$1F", 31},
      {"0x10", 16},
      {"010", 10},  // never octal
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"", std::nullopt},
      {"$FFFFFFFF", -1},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIniInteger(c.text), c.value) << c.text;
}

TEST(IniFileTest, AValueThatIsNoNumberIsWarnedAboutAndGivesTheDefault) {
  std::vector<std::string> lines;
  // The observer collects warnings so the test can check that exactly one line, for the malformed
  // value only, was logged; it is removed before the check.
  GSysLog().SetObserver([&](int level, std::string_view m) {
    if (level == llWarning) lines.emplace_back(m);
  });
  const IniFile ini = IniFile::FromText("[PORT]\niHttpPort=42o14\niSockPort=\niTimeout=5000\n");
  EXPECT_EQ(ini.ReadInteger("PORT", "iHttpPort", 42000), 42000);
  EXPECT_EQ(ini.ReadInteger("PORT", "iSockPort", 41589), 41589);  // empty: no warning
  EXPECT_EQ(ini.ReadInteger("PORT", "iTimeout", 12000), 5000);
  GSysLog().SetObserver(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"SYSTEM.INI [PORT] iHttpPort=42o14 is not a number: 42000 is used"});
}

TEST(IniFileTest, FloatForms) {
  EXPECT_EQ(ParseIniFloat("800"), 800.0);
  EXPECT_EQ(ParseIniFloat("-0.5"), -0.5);
  EXPECT_EQ(ParseIniFloat("1e3"), 1000.0);
  EXPECT_FALSE(ParseIniFloat("1,5").has_value());
  EXPECT_FALSE(ParseIniFloat("nan").has_value());
}

TEST(IniFileTest, SectionsKeysAndGarbage) {
  // The byte order mark before the first header must not join the section name, or "port" would
  // not match below.
  const IniFile ini = IniFile::FromText(
      "\xEF\xBB\xBF[Port]\r\n"
      "IHTTPPORT = 8080\r\n"
      "ihttpport=9090\r\n"  // the first occurrence counts
      "garbage line without equals\n"
      "=novalue\n"
      "; comment=1\n"
      "[Mode\n"  // broken header: ignored
      "[PLAT0]\n"
      "url_dishs=\xC5\xCC\n");  // CP936 bytes
  EXPECT_EQ(ini.ReadInteger("port", "iHttpPort", 1), 8080);
  // "; comment=1" is a comment line, so the key is absent and the default comes back.
  EXPECT_EQ(ini.ReadInteger("PORT", "comment", 5), 5);
  // The CP936 bytes were converted to UTF-8 when stored, and the key matches despite its different
  // case.
  EXPECT_EQ(ini.ReadString("plat0", "URL_DISHS", ""), "盘");
  EXPECT_EQ(ini.ReadString("none", "x", "def"), "def");
}

// One pair of matching quotes around the whole value is not part of it.
TEST(IniFileTest, QuotedValues) {
  struct {
    const char* line;
    const char* value;
  } cases[] = {
      {"k=\"abc\"", "abc"},   {"k = 'abc' ", "abc"},        {"k=\"a b \"", "a b "},
      {"k=\"\"", ""},         {"k=\"\"abc\"\"", "\"abc\""},  // only one pair goes
      {"k=\"abc'", "\"abc'"},                                // not a matching pair
      {"k=\"", "\""},         {"k=a\"b\"", "a\"b\""},       {"k=abc", "abc"},
  };
  for (const auto& c : cases) {
    const IniFile ini = IniFile::FromText(std::string("[S]\n") + c.line + "\n");
    EXPECT_EQ(ini.ReadString("S", "k", "def"), c.value) << c.line;
  }
  // The quotes are removed before the number parse, so a quoted number still reads as a number.
  EXPECT_EQ(IniFile::FromText("[S]\nk=\"42\"\n").ReadInteger("S", "k", 0), 42);
}

}  // namespace
}  // namespace brivel
