/*
 * Checks CharsetOf and ReplyTextToUtf8 against tables of Content-Type values and bodies.
 */
#include "platform/reply_text.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

TEST(ReplyTextTest, CharsetOfContentType) {
  struct Case {
    const char* content_type;
    const char* charset;
  } cases[] = {
      {"application/json", ""},
      {"application/json;charset=UTF-8", "utf-8"},
      {"text/html; Charset=\"GBK\"", "gbk"},
      {"text/plain; format=flowed; charset=gb2312", "gb2312"},
      {"text/plain; xcharset=gbk", ""},
  };
  // Streaming the Content-Type into the expectation names the failing row.
  for (const Case& c : cases) EXPECT_EQ(CharsetOf(c.content_type), c.charset) << c.content_type;
}

TEST(ReplyTextTest, BodyBecomesUtf8) {
  struct Case {
    std::string body;
    const char* content_type;
    std::string text;
  } cases[] = {
      {"\xB2\xCB\xC6\xB7", "application/json; charset=GBK", "菜品"},
      {"\xB2\xCB\xC6\xB7", "application/json; charset=gb18030", "菜品"},
      {"caf\xE9", "text/plain; charset=iso-8859-1", "café"},
      {"菜品", "application/json;charset=UTF-8", "菜品"},
      {"菜品", "application/json", "菜品"},
      {"\xB2\xCB", "application/json; charset=no-such-charset", "\xB2\xCB"},
      {"a\xFF"
       "b",
       "text/plain; charset=gbk", "a?b"},
  };
  // The rows cover conversion from GBK, GB18030 and Latin-1, UTF-8 and undeclared bodies passed
  // through, an unknown charset returning its bytes unchanged, and an undefined byte becoming '?'
  // between the ASCII around it.
  for (const Case& c : cases) EXPECT_EQ(ReplyTextToUtf8(c.body, c.content_type), c.text) << c.content_type;
}

}  // namespace
}  // namespace brivel
