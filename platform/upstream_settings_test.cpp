/*
 * Checks, platform by platform and kind by kind, which fields UpstreamSettingsFor fills and which
 * stay empty.
 */
#include "platform/upstream_settings.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

TEST(UpstreamSettingsTest, HeaderSetFollowsPlatformAndKind) {
  struct Case {
    int iPlat;
    int kind;
    bool has_set;
    const char* content_type;
    const char* cache_control;
    const char* accept_charset;
    bool cookies;
    // This records whether accept_encoding is set at all, which is what turns on decoding of
    // replies.
    bool decodes;
  } cases[] = {
      {0, kUpstreamHttp, true, "application/x-www-form-urlencoded", "", "", false, false},
      {0, kUpstreamHttps, true, "application/x-www-form-urlencoded", "", "", false, false},
      {1, kUpstreamHttp, true, "application/json", "no-cache", "", false, true},
      {2, kUpstreamHttps, true, "application/json", "", "UTF-8", true, false},
      {3, kUpstreamHttp, true, "application/json", "no-cache", "", false, true},
      {3, kUpstreamHttps, true, "application/json", "", "UTF-8", true, false},
      {4, kUpstreamHttp, false, "", "", "", false, false},
      {-1, kUpstreamHttps, false, "", "", "", false, false},
  };
  // Platforms 4 and -1 fall to the default branch, so every field keeps its default.
  for (const Case& c : cases) {
    // Labels each failure with the row's platform and kind.
    SCOPED_TRACE(testing::Message() << "iPlat " << c.iPlat << " kind " << c.kind);
    const UpstreamSettings s = UpstreamSettingsFor(c.iPlat, c.kind);
    EXPECT_EQ(s.has_header_set, c.has_set);
    EXPECT_EQ(s.content_type, c.content_type);
    EXPECT_EQ(s.cache_control, c.cache_control);
    EXPECT_EQ(s.accept_charset, c.accept_charset);
    EXPECT_EQ(s.cookies, c.cookies);
    EXPECT_EQ(s.accept_encoding.has_value(), c.decodes);
    // Redirects, Connection: close and the user agent come with each header set, so these
    // expectations are derived from has_set rather than stored per row.
    EXPECT_EQ(s.follow_redirects, c.has_set);
    EXPECT_EQ(s.connection, c.has_set ? "close" : "");
    EXPECT_EQ(s.user_agent, c.has_set ? kUpstreamUserAgent : "");
  }
}

}  // namespace
}  // namespace brivel
