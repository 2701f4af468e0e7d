/*
 * Calls AdminServer::Handle directly with built requests, so no port is opened. The tests check
 * the status codes for token, routing, method and handler failure, both with a token and with
 * none.
 */
#include "endpoints/admin_server.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

HttpRequest Get(std::string_view path, HttpHeaders headers = {}, std::string method = "GET") {
  return HttpRequest(std::move(method), path, "", std::move(headers));
}

class AdminServerTest : public ::testing::Test {
 protected:
  // Three routes cover each path kind: /livez is open, /metrics needs the token, and /boom throws
  // to produce a 500.
  explicit AdminServerTest(std::string token = "s3cret") : server_(AdminServerOptions{token}) {
    server_.AddRoute(
        "/livez", [](const HttpRequest&, HttpResponse& rs) { rs.body = "ok"; }, true);
    server_.AddRoute("/metrics", [](const HttpRequest&, HttpResponse& rs) { rs.body = "m"; });
    server_.AddRoute("/boom", [](const HttpRequest&, HttpResponse&) { throw std::runtime_error("x"); });
  }
  HttpResponse Call(const HttpRequest& rq) {
    HttpResponse rs;
    server_.Handle(rq, rs);
    return rs;
  }
  AdminServer server_;
};

TEST_F(AdminServerTest, TokenGuardsEverythingButOpenRoutes) {
  const HttpHeaders good = {{"Authorization", "Bearer s3cret"}};
  // "/livez?verbose=1" gives 200, so the query is ignored. Lowercase "authorization" passes, so
  // the header lookup ignores case. A shorter and a longer token both fail. DELETE on the open
  // route gives 405, not 401.
  struct {
    HttpRequest rq;
    int status;
  } cases[] = {
      {Get("/livez"), 200},
      {Get("/livez?verbose=1"), 200},
      {Get("/metrics"), 401},
      {Get("/metrics", {{"Authorization", "Bearer s3cre"}}), 401},
      {Get("/metrics", {{"Authorization", "Bearer s3cretX"}}), 401},
      {Get("/metrics", {{"authorization", "Bearer s3cret"}}), 200},
      {Get("/metrics", good), 200},
      {Get("/nowhere"), 401},  // nothing is told without the token
      {Get("/nowhere", good), 404},
      {Get("/metrics", good, "POST"), 405},
      {Get("/livez", {}, "DELETE"), 405},
      {Get("/boom", good), 500},
  };
  for (const auto& c : cases) {
    const HttpResponse rs = Call(c.rq);
    EXPECT_EQ(rs.status, c.status) << c.rq.Method() << " " << c.rq.Path();
  }
  const HttpResponse unauthorized = Call(Get("/metrics"));
  // 401 returns before any other header is added, so WWW-Authenticate is expected as the first
  // header.
  ASSERT_FALSE(unauthorized.headers.empty());
  EXPECT_EQ(unauthorized.headers[0].first, "WWW-Authenticate");
  const HttpResponse wrong_method = Call(Get("/metrics", good, "POST"));
  EXPECT_EQ(wrong_method.headers[0], (std::pair<std::string, std::string>{"Allow", "GET"}));
}

class OpenAdminServerTest : public AdminServerTest {
 protected:
  // An empty token makes every request authorized, so an unknown path reaches routing and gives
  // 404 instead of 401.
  OpenAdminServerTest() : AdminServerTest("") {}
};

TEST_F(OpenAdminServerTest, NoTokenNoAuthorization) {
  EXPECT_EQ(Call(Get("/metrics")).status, 200);
  EXPECT_EQ(Call(Get("/nowhere")).status, 404);
}

}  // namespace
}  // namespace brivel
