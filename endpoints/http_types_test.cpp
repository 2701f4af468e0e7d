/*
 * Checks HttpRequest through its accessors: the split into path and query, decoding and case-blind
 * parameter names, first value winning across query and body, malformed escapes kept as written,
 * which POST bodies are read as forms, header lookup, and the body of an error response.
 * Table-driven cases stream the case's name or type, so a failure names the entry that broke.
 */
#include "endpoints/http_types.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

// A form type with a charset parameter; the parser only looks for a multipart prefix, so this
// still reads as a form.
const HttpHeaders kForm = {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}};

TEST(HttpRequestTest, ReadsParametersFromQueryAndFormBody) {
  // Parameters come from both sources: method and sign from the query, timestamp and biz_content
  // from the body.
  const HttpRequest rq("POST", "/device.do?Method=brivel.device.onmeter&sign=ab",
                       "timestamp=2024-01-02+10%3A11%3A12&biz_content=%7B%22token%22%3A%22%E4%BD%A0%22%7D", kForm);
  EXPECT_EQ(rq.Path(), "/device.do");
  // Query() keeps the raw text after "?", undecoded and in its original case.
  EXPECT_EQ(rq.Query(), "Method=brivel.device.onmeter&sign=ab");
  struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"method", "brivel.device.onmeter"},  // name case ignored
      {"METHOD", "brivel.device.onmeter"},
      {"sign", "ab"},
      {"timestamp", "2024-01-02 10:11:12"},   // "+" reads as a blank
      {"biz_content", "{\"token\":\"你\"}"},  // percent escapes are UTF-8
      {"missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rq.Param(c.name), c.value) << c.name;
  EXPECT_FALSE(rq.HasParam("missing"));
  EXPECT_TRUE(rq.HasParam("Sign"));
}

TEST(HttpRequestTest, FirstValueWinsAndMalformedEscapesStay) {
  // "a" appears in both query and body and the query's value must win; "flag" has no "=", and
  // "e=x=y" splits only at the first "=".
  const HttpRequest rq("POST", "/gateway.do?a=query&b=%zz&c=50%&flag", "a=body&d=%4&e=x=y", kForm);
  struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"a", "query"}, {"b", "%zz"}, {"c", "50%"}, {"flag", ""}, {"d", "%4"}, {"e", "x=y"},
  };
  for (const auto& c : cases) EXPECT_EQ(rq.Param(c.name), c.value) << c.name;
  EXPECT_TRUE(rq.HasParam("flag"));
}

// Terminals label their form bodies loosely; only a multipart body is not
// read as a form, and only a POST has one.
TEST(HttpRequestTest, APostBodyIsAFormWhateverItsTypeUnlessMultipart) {
  struct {
    const char* method;
    HttpHeaders headers;
    // Whether the body's "method=x" should be found.
    bool parsed;
  } cases[] = {
      {"POST", {}, true},
      {"POST", {{"content-type", "APPLICATION/X-WWW-FORM-URLENCODED"}}, true},
      {"POST", {{"Content-Type", "text/plain"}}, true},
      {"POST", {{"Content-Type", "text/plain; charset=utf-8"}}, true},
      {"POST", {{"Content-Type", "application/json"}}, true},
      {"POST", {{"Content-Type", "application/octet-stream"}}, true},
      {"POST", {{"Content-Type", "multipart/form-data; boundary=x"}}, false},
      {"POST", {{"Content-Type", " Multipart/Mixed"}}, false},
      {"GET", {}, false},
  };
  for (const auto& c : cases) {
    // The target has no query, so "method" can only come from the body.
    const HttpRequest rq(c.method, "/device.do", "method=x", c.headers);
    EXPECT_EQ(rq.Param("method"), c.parsed ? "x" : "")
        << c.method << " " << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(HttpRequestTest, HeadersMatchWithoutCase) {
  // The header is stored as sent; lookup must ignore case, and an absent header reads as empty.
  const HttpRequest rq("GET", "/", "", {{"X-Real-IP", "10.0.0.1"}});
  EXPECT_EQ(rq.Header("x-real-ip"), "10.0.0.1");
  EXPECT_EQ(rq.Header("Host"), "");
}

TEST(HttpResponseTest, ErrorAnswerCarriesOnlyTheReasonPhrase) {
  const HttpResponse r = HttpResponse::Error(404);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Not Found");
}

}  // namespace
}  // namespace brivel
