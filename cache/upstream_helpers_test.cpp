/*
 * Checks the request form and the two reply decoders by round trips. The form's cipher text is
 * deciphered with the same key and compared with the expected request. Replies are built and
 * signed the way the platform does, then fed to the decoders with one field spoiled per case. Each
 * test walks a table of cases and names the case in any failure.
 */
#include "cache/upstream_helpers.h"

#include <gtest/gtest.h>

#include "base/helpers.h"
#include "base/text.h"
#include "tridova/tridova.h"

namespace brivel::cache {
namespace {

constexpr const char* kDesKey = "0123456789ABCDEF01234567";
constexpr const char* kSignKey = "s1gnK3y";

TRunPara Para(std::string comid) {
  TRunPara p;
  p.comid = std::move(comid);
  p.deskey = kDesKey;
  p.signkey = kSignKey;
  // A space and an '&' test the URL encoding: "app 1&2" must appear as "app+1%262".
  p.applyid = "app 1&2";
  return p;
}

// Converts back to UTF-8 so that the expected requests, including the one with a Chinese comId,
// compare as UTF-8 text.
std::string Deciphered(const std::string& cipher) { return AnsiToUtf8(DeCode3DES(cipher.c_str(), kDesKey)); }

TEST(BuildPlatformParamsTest, RequestTextFollowsThePage) {
  struct {
    int size, page;
    std::string comid, request;
  } cases[] = {
      {300, 0, "C01", R"({"comId":"C01"})"},
      {300, -1, "C01", R"({"comId":"C01"})"},
      {300, 2, "C01", R"({"size":300,"comId":"C01","page":2})"},
      {300, 1, "食堂", R"({"size":300,"comId":"食堂","page":1})"},
  };
  for (const auto& c : cases) {
    // The stale line checks that the list is cleared before the three lines are added.
    std::vector<std::string> list = {"left over"};
    ASSERT_TRUE(BuildPlatformParams(Para(c.comid), list, c.size, c.page));
    ASSERT_EQ(list.size(), 3u);
    // The cipher is read back from the URL-encoded form value, since the signature covers the raw
    // cipher text.
    const std::string cipher = UrlDecodeText(list[1].substr(std::string("cipInfo=").size()));
    EXPECT_EQ(list[0], "applyId=app+1%262");
    EXPECT_EQ(list[1].rfind("cipInfo=", 0), 0u);
    EXPECT_EQ(Deciphered(cipher), c.request);
    EXPECT_EQ(list[2], "sign=" + Sha1HexLower(cipher + kSignKey)) << c.request;
  }
}

// A reply as the platform signs it.
std::string Reply(const std::string& status, const std::string& content, const std::string& sign_override = {}) {
  // The signature covers the Base64 text, not the decoded content; a non-empty override replaces
  // it.
  const std::string enc = Base64EncodeLine(content);
  const std::string sign = sign_override.empty() ? Sha1HexLower(enc + kSignKey) : sign_override;
  return "{\"status\":" + status + ",\"encryptContent\":\"" + enc + "\",\"sign\":\"" + sign + "\"}";
}

TEST(DecodePlatformReplyTest, AcceptsOnlyAnExactlySignedReplyWithStatus200) {
  const std::string content = R"({"rows":[{"goodsname":"红烧肉"}]})";
  const std::string right_sign = Sha1HexLower(Base64EncodeLine(content) + kSignKey);
  struct {
    std::string name, reply;
    bool ok;
  } cases[] = {
      {"status as number", Reply("200", content), true},
      {"status as text", Reply("\"200\"", content), true},
      {"other status", Reply("201", content), false},
      {"missing status", R"({"encryptContent":"e30=","sign":"x"})", false},
      {"upper-case sign", Reply("200", content, ToUpperAscii(right_sign)), false},
      {"wrong sign", Reply("200", content, Sha1HexLower("x")), false},
      {"not JSON", "<html>502</html>", false},
      {"content not UTF-8", Reply("200", "\xff\xfe"), false},
  };
  for (const auto& c : cases) {
    // Only on success must the stale text be replaced by the content; after a refusal it is not
    // checked.
    std::string out = "stale";
    EXPECT_EQ(DecodePlatformReply(c.reply, kSignKey, out), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, content) << c.name;
    }
  }
}

TEST(UnwrapPreposeReplyTest, CodeMustReadAs200) {
  struct {
    std::string reply;
    bool ok;
    std::string data;
  } cases[] = {
      {R"({"code":"200","data":[{"id":1,"name":"早餐"}]})", true, R"([{"id":1,"name":"早餐"}])"},
      {R"({"code":200,"data":{"a":"b"}})", true, R"({"a":"b"})"},
      {R"({"code":200,"data":"text"})", true, "text"},
      {R"({"code":200})", true, ""},
      {R"({"code":"500","data":[]})", false, ""},
      {R"({"data":[]})", false, ""},
      {"not json", false, ""},
  };
  for (const auto& c : cases) {
    // Fresh and empty for each case, so a refused reply must leave `data` empty.
    std::string data;
    EXPECT_EQ(UnwrapPreposeReply(c.reply, data), c.ok) << c.reply;
    EXPECT_EQ(data, c.data) << c.reply;
  }
}

}  // namespace
}  // namespace brivel::cache
