/*
 * Drives TConnLink against an in-process fake HTTP(S) server and checks what reaches the wire and
 * what comes back: header sets per platform and link kind, form and multipart bodies, reply
 * decoding, cookie keeping, slot exhaustion, client replacement, failure texts, TLS verification
 * and the stop-time abort. The local Send helper maps each Op onto one of the pool's three public
 * sends. PlatLogCapture hooks the global platform log for its own lifetime, so tests can check the
 * exact lines the pool writes. Most tests end by checking that GetCount shows all 60 clients free
 * again, which proves every path gave its slot back.
 */
#include "platform/conn_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/test_tls.h"

namespace brivel {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeReply;
using fakes::RecordedRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Bounds every wait on the fake server, so a pool that never sends makes the test fail instead of
// hanging.
constexpr auto kDeadline = std::chrono::seconds(20);

// Captures the platform log synchronously, for the lines the pool must write.
class PlatLogCapture {
 public:
  // The destructor clears the single global observer, so two captures alive at once would leave
  // the log unobserved after the inner one ends; each test keeps one per scope.
  PlatLogCapture() {
    // The pool may log from caller threads while the test reads, hence the lock on every access.
    GPlatLog().SetObserver([this](int level, std::string_view msg) {
      std::lock_guard lock(mu_);
      lines_.push_back({level, std::string(msg)});
    });
  }
  ~PlatLogCapture() { GPlatLog().SetObserver(nullptr); }

  // Matches level and whole message exactly, not a substring, so a changed log text fails the
  // test.
  bool Has(int level, const std::string& msg) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_) {
      if (l.level == level && l.msg == msg) return true;
    }
    return false;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  struct Line {
    int level;
    std::string msg;
  };
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

// Fills only the platform, the verify flag and the CA file; iSslVerify 1 is the default, so the
// peer is verified unless a case passes 0.
TRunPara Para(int iPlat, int ssl_verify = 1, std::string ca_file = {}) {
  TRunPara p;
  p.iPlat = iPlat;
  p.iSslVerify = ssl_verify;
  p.sCAFile = std::move(ca_file);
  return p;
}

// Short time-outs keep the failure cases fast; nothing here waits for them otherwise.
ConnLinkOptions FastOptions() {
  ConnLinkOptions o;
  // With both at 250 ms, the NeverAnswer cases end in a quarter second instead of the 15 s default
  // read time-out.
  o.connect_timeout_ms = 250;
  o.read_timeout_ms = 250;
  return o;
}

// Two already-encoded pairs plus a line without "=", which must go unchanged; joined, they give
// "applyId=app%2B1&cipInfo=abc%3D&rawline".
const std::vector<std::string> kFormLines = {"applyId=app%2B1", "cipInfo=abc%3D", "rawline"};

// One JSON field with a charset and a transfer encoding, and a four-byte binary file part. The
// file part is built with an explicit length so the bytes after the embedded zero are kept.
MultipartForm TagForm() {
  MultipartForm form;
  form.AddFormField("tagCateGorys", R"({"merchId":7,"list":[]})", "application/json", "utf-8", "8bit");
  form.AddFile("photo", "a.jpg", std::string("\xFF\xD8\x00\x01", 4), "image/jpeg");
  return form;
}

// One value per public send of the pool, so a test can loop over all three request kinds.
enum class Op { kGet, kForm, kMultipart };

struct Outcome {
  bool ok;
  std::string out;
  std::string err;
};

// Outcome is value-initialised, so a send that writes nothing to sOut or sErr leaves "" there;
// ThirtyFirstConcurrentRequestFailsAtOnce relies on this for the empty POST error texts. The
// multipart form is rebuilt for each call and lives only through that send.
Outcome Send(TConnLink& link, Op op, const std::string& url) {
  Outcome o{};
  switch (op) {
    case Op::kGet:
      o.ok = link.SendInfo_Get(url, o.out, o.err);
      break;
    case Op::kForm:
      o.ok = link.SendInfo_Post(url, kFormLines, o.out, o.err);
      break;
    case Op::kMultipart: {
      const MultipartForm form = TagForm();
      o.ok = link.SendInfo_Post_formatdata(url, form, o.out, o.err);
      break;
    }
  }
  return o;
}

class TlsIdentityOnce {
 public:
  // A function-local static builds the self-signed identity once per process, with thread-safe
  // initialisation by C++ rules, and every TLS server shares it.
  static const fakes::TlsIdentity& Get() {
    static const fakes::TlsIdentity id = fakes::MakeSelfSignedIdentity();
    return id;
  }
};

// The constructor alone must create all 60 clients, and InitParam must not rebuild them. Index
// kSlotsPerKind - 1 checks that each table really spans 30 slots.
TEST(ConnLinkTest, IdlePoolCountsSixtyFreeClients) {
  TConnLink link(1);
  EXPECT_EQ(link.GetCount(), "httplink all:60 free:60");
  EXPECT_TRUE(link.InitParam(Para(0)));
  EXPECT_EQ(link.GetCount(), "httplink all:60 free:60");
  for (int kind : {kUpstreamHttp, kUpstreamHttps}) {
    const auto s = link.InspectSlot(kind, TConnLink::kSlotsPerKind - 1);
    EXPECT_TRUE(s.has_client);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.count, 0u);
  }
}

// Every request kind reaches the server with the header set of its platform and link kind.
TEST(ConnLinkTest, RequestsCarryTheHeaderSetOfTheirPlatform) {
  const std::string kUA = kUpstreamUserAgent;
  struct Expect {
    const char* name;
    std::optional<std::string> value;  // nullopt: the header must be absent
  };
  struct Case {
    int iPlat;
    bool https;
    const char* post_content_type;
    std::vector<Expect> headers;
  } cases[] = {
      {0,
       false,
       "application/x-www-form-urlencoded",
       {{"User-Agent", kUA},
        {"Connection", "close"},
        {"Cache-Control", std::nullopt},
        {"Accept-Encoding", std::nullopt},
        {"Accept-Charset", std::nullopt}}},
      {1,
       false,
       "application/json",
       {{"User-Agent", kUA},
        {"Accept", "*/*"},
        {"Connection", "close"},
        {"Cache-Control", "no-cache"},
        {"Accept-Encoding", "gzip, deflate"},
        {"Accept-Charset", std::nullopt},
        {"Accept-Language", std::nullopt}}},
      {3,
       true,
       "application/json",
       {{"User-Agent", kUA},
        {"Accept", "*/*"},
        {"Connection", "close"},
        {"Accept-Charset", "UTF-8"},
        {"Accept-Language", "zh-cn"},
        {"Accept-Encoding", std::nullopt},
        {"Cache-Control", std::nullopt}}},
      {9,
       false,
       "application/x-www-form-urlencoded",
       {{"User-Agent", std::nullopt}, {"Cache-Control", std::nullopt}, {"Accept-Charset", std::nullopt}}},
  };
  // A fresh server for each case, so Requests() holds exactly the three sends of that case, in
  // order.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "iPlat " << c.iPlat << (c.https ? " https" : " http"));
    std::optional<FakeHttpServer> server;
    if (c.https) {
      server.emplace(TlsIdentityOnce::Get());
    } else {
      server.emplace();
    }
    server->Route("/api", FakeReply::Json(R"({"code":200})"));
    TConnLink link(c.iPlat);
    // Verification is off because the TLS server uses the self-signed identity.
    link.InitParam(Para(c.iPlat, /*ssl_verify=*/0));
    for (Op op : {Op::kGet, Op::kForm, Op::kMultipart}) {
      const Outcome o = Send(link, op, server->BaseUrl() + "/api");
      EXPECT_TRUE(o.ok) << o.err;
      EXPECT_EQ(o.out, R"({"code":200})");
    }
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[2].method, "POST");
    // Only the form POST's content type depends on the platform: urlencoded for 0 and 9, JSON for
    // 1 and 3.
    EXPECT_EQ(requests[1].Header("Content-Type"), c.post_content_type);
    EXPECT_THAT(requests[2].Header("Content-Type"), StartsWith("multipart/form-data; boundary="));
    for (const RecordedRequest& r : requests) {
      // No request of any method may carry an Expect header.
      EXPECT_FALSE(r.HasHeader("Expect"));
      for (const Expect& e : c.headers) {
        if (e.value) {
          EXPECT_EQ(r.Header(e.name), *e.value) << r.method << " " << e.name;
        } else {
          EXPECT_FALSE(r.HasHeader(e.name)) << r.method << " " << e.name << ": " << r.Header(e.name);
        }
      }
    }
  }
}

TEST(ConnLinkTest, FormLinesAreJoinedAsTheyStand) {
  FakeHttpServer server;
  server.Route("/form", FakeReply::Json("{}"));
  TConnLink link(0);
  ASSERT_TRUE(Send(link, Op::kForm, server.BaseUrl() + "/form").ok);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Lines are joined with "&" in their given order, with no further encoding.
  EXPECT_EQ(requests[0].body, "applyId=app%2B1&cipInfo=abc%3D&rawline");
}

TEST(ConnLinkTest, MultipartPartsKeepTheirTypesAndBytes) {
  FakeHttpServer server;
  server.Route("/upload", FakeReply::Json("{}"));
  TConnLink link(3);
  ASSERT_TRUE(Send(link, Op::kMultipart, server.BaseUrl() + "/upload").ok);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto parts = fakes::ParseMultipart(requests[0]);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "tagCateGorys");
  EXPECT_EQ(parts[0].content, R"({"merchId":7,"list":[]})");
  // The part's Content-Type is the given type followed by "; charset=" and the given charset.
  EXPECT_EQ(parts[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(parts[0].Header("Content-Transfer-Encoding"), "8bit");
  EXPECT_EQ(parts[1].name, "photo");
  EXPECT_EQ(parts[1].file_name, "a.jpg");
  EXPECT_EQ(parts[1].content, std::string("\xFF\xD8\x00\x01", 4));
}

// Replies come back as UTF-8 text: a declared charset is converted, a coding the client
// advertised is undone.
TEST(ConnLinkTest, RepliesComeBackAsText) {
  FakeHttpServer server;
  // "菜品" in GBK.
  server.Route("/gbk", FakeReply::Text("{\"n\":\"\xB2\xCB\xC6\xB7\"}", "application/json; charset=GBK"));
  FakeReply gzipped = FakeReply::Json(
      std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF\xAB\x56\x4A\xCE\x4F\x49\x55\xB2\x32\x32\x30\xA8\x05\x00"
                  "\x54\x03\x96\xEA\x0C\x00\x00\x00",
                  32));
  // Only a client that advertised gzip may undo it; platform 1, used below, sends
  // "Accept-Encoding: gzip, deflate" per RequestsCarryTheHeaderSetOfTheirPlatform.
  gzipped.headers.emplace_back("Content-Encoding", "gzip");
  server.Route("/gzip", gzipped);
  struct Case {
    const char* path;
    std::string text;
  } cases[] = {
      {"/gbk", "{\"n\":\"菜品\"}"},
      {"/gzip", R"({"code":200})"},
  };
  TConnLink link(1);
  for (const Case& c : cases) {
    const Outcome o = Send(link, Op::kGet, server.BaseUrl() + c.path);
    ASSERT_TRUE(o.ok) << c.path << ": " << o.err;
    EXPECT_EQ(o.out, c.text);
  }
}

// Only the HTTPS clients of the face-payment platforms keep the cookies a server sets.
TEST(ConnLinkTest, HttpsClientsOfFacePlatformsKeepCookies) {
  FakeHttpServer plain;
  FakeHttpServer tls(TlsIdentityOnce::Get());
  struct Case {
    FakeHttpServer* server;
    bool keeps;
  } cases[] = {{&tls, true}, {&plain, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server->BaseUrl());
    FakeReply login = FakeReply::Json("{}");
    login.headers.emplace_back("Set-Cookie", "sid=abc; Path=/");
    c.server->Route("/login", login);
    c.server->Route("/next", FakeReply::Json("{}"));
    // A new pool for each case, so a cookie kept in the TLS case cannot leak into the plain one.
    TConnLink link(1);
    link.InitParam(Para(1, /*ssl_verify=*/0));
    ASSERT_TRUE(Send(link, Op::kGet, c.server->BaseUrl() + "/login").ok);
    ASSERT_TRUE(Send(link, Op::kForm, c.server->BaseUrl() + "/next").ok);
    const auto requests = c.server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request must carry the cookie only on the HTTPS client.
    EXPECT_EQ(requests[1].Header("Cookie"), c.keeps ? "sid=abc" : "");
  }
}

// With every client of the HTTP array busy, the next request of that kind fails at once
// while the other array still has all its clients.
TEST(ConnLinkTest, ThirtyFirstConcurrentRequestFailsAtOnce) {
  FakeHttpServer server;
  server.Route("/slow", FakeReply::Json(R"({"ok":1})"));
  // The server holds every reply, so the 30 callers keep all HTTP slots busy until ReleaseReplies.
  server.HoldReplies();
  TConnLink link(1);
  PlatLogCapture log;
  const std::string url = server.BaseUrl() + "/slow";

  std::vector<Outcome> outcomes(TConnLink::kSlotsPerKind);
  std::vector<std::thread> callers;
  for (int i = 0; i < TConnLink::kSlotsPerKind; ++i) {
    // GET and form alternate, and both draw from the HTTP array, so the array fills with mixed
    // kinds.
    callers.emplace_back([&, i] { outcomes[i] = Send(link, i % 2 == 0 ? Op::kGet : Op::kForm, url); });
  }
  // Waiting until all 30 are held makes sure every slot is taken before the 31st request.
  ASSERT_TRUE(server.WaitForHeld(TConnLink::kSlotsPerKind, kDeadline));
  // 60 clients exist, and the 30 free ones are the untouched HTTPS array.
  EXPECT_EQ(link.GetCount(), "httplink all:60 free:30");

  // GET reports its own error text, while form and multipart come back with an empty sErr; both
  // paths write the two log lines below.
  const Outcome get = Send(link, Op::kGet, url);
  EXPECT_FALSE(get.ok);
  EXPECT_EQ(get.err, "申请的Client.fIdhttp为空.");
  for (Op op : {Op::kForm, Op::kMultipart}) {
    const Outcome post = Send(link, op, url);
    EXPECT_FALSE(post.ok);
    EXPECT_EQ(post.err, "");
  }
  EXPECT_TRUE(log.Has(llError, "获取HttpClient失败 - 连接池已无空闲链接"));
  EXPECT_TRUE(log.Has(llAlert, "TConnLink连接池获取连接异常 - httplink all:60 free:30"));
  // The count is still 30, which proves the failed sends never reached the server.
  EXPECT_EQ(server.RequestCount(), static_cast<size_t>(TConnLink::kSlotsPerKind));

  server.ReleaseReplies();
  for (auto& t : callers) t.join();
  for (const Outcome& o : outcomes) {
    EXPECT_TRUE(o.ok) << o.err;
    EXPECT_EQ(o.out, R"({"ok":1})");
  }
  EXPECT_EQ(link.GetCount(), "httplink all:60 free:60");
}

TEST(ConnLinkTest, SchemeInAnyLetterCaseSelectsTheArray) {
  FakeHttpServer plain;
  FakeHttpServer tls(TlsIdentityOnce::Get());
  plain.Route("/x", FakeReply::Json("{}"));
  tls.Route("/x", FakeReply::Json("{}"));
  struct Case {
    std::string url;
    FakeHttpServer* server;
    int kind;
  } cases[] = {
      {"HTTPS://127.0.0.1:" + std::to_string(tls.Port()) + "/x", &tls, kUpstreamHttps},
      {"Https://127.0.0.1:" + std::to_string(tls.Port()) + "/x", &tls, kUpstreamHttps},
      {"https://127.0.0.1:" + std::to_string(tls.Port()) + "/x", &tls, kUpstreamHttps},
      {"HTTP://127.0.0.1:" + std::to_string(plain.Port()) + "/x", &plain, kUpstreamHttp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A new pool per case, so slot 0 of each kind starts idle with count 0.
    TConnLink link(2);
    link.InitParam(Para(2, /*ssl_verify=*/0));
    c.server->HoldReplies();
    Outcome o;
    std::thread caller([&] { o = Send(link, Op::kGet, c.url); });
    ASSERT_TRUE(c.server->WaitForHeld(1, kDeadline));
    // The first free slot taken is index 0 of the array the scheme selected, whatever its letter
    // case.
    EXPECT_TRUE(link.InspectSlot(c.kind, 0).busy);
    // Takes the other kind as 1 - kind, which relies on the two kinds being 0 and 1.
    EXPECT_FALSE(link.InspectSlot(1 - c.kind, 0).busy);
    c.server->ReleaseReplies();
    caller.join();
    EXPECT_TRUE(o.ok) << o.err;
    EXPECT_EQ(link.InspectSlot(c.kind, 0).count, 1u);
    EXPECT_EQ(link.InspectSlot(1 - c.kind, 0).count, 0u);
  }
}

// A connection the peer broke leaves a new client in the slot; a time-out keeps the client.
TEST(ConnLinkTest, BrokenConnectionReplacesTheClientTimeOutKeepsIt) {
  struct Case {
    const char* name;
    int iPlat;
    FakeReply reply;
    std::string err;
    bool replaced;
  } cases[] = {
      {"reset", 1, FakeReply::Reset(), "Connection reset by peer.", true},
      {"closed", 0, FakeReply::Close(), "Connection Closed Gracefully.", true},
      {"time-out", 1, FakeReply::NeverAnswer(), "Read timed out.", false},
      // A platform without a header set still gets the pool's time-outs.
      {"time-out, no header set", 9, FakeReply::NeverAnswer(), "Read timed out.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.Route("/fail", c.reply);
    server.Route("/ok", FakeReply::Json("{}"));
    // FastOptions keeps the NeverAnswer cases at 250 ms.
    TConnLink link(c.iPlat, FastOptions());
    PlatLogCapture log;

    const Outcome o = Send(link, Op::kGet, server.BaseUrl() + "/fail");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.err, c.err);
    EXPECT_TRUE(log.Has(llAlert, "TConnLink.SendInfo_Get Err1:" + c.err));
    EXPECT_EQ(log.Has(llError, "HttpClient重置...Succ"), c.replaced);
    EXPECT_FALSE(log.Has(llError, "释放HttpClient失败"));
    const auto slot = link.InspectSlot(kUpstreamHttp, 0);
    EXPECT_TRUE(slot.has_client);
    EXPECT_FALSE(slot.busy);
    // A replaced slot shows generation 1 and count 0, because the new client starts counting
    // afresh; a kept client shows count 1 for the failed request.
    EXPECT_EQ(slot.generation, c.replaced ? 1u : 0u);
    EXPECT_EQ(slot.count, c.replaced ? 0u : 1u);
    // Either way the slot is back to free, so all 60 are idle.
    EXPECT_EQ(link.GetCount(), "httplink all:60 free:60");

    // The slot serves the next request, with whichever client it now holds.
    EXPECT_TRUE(Send(link, Op::kGet, server.BaseUrl() + "/ok").ok);
    // The next request reuses the slot's current client, so the generation does not step again.
    EXPECT_EQ(link.InspectSlot(kUpstreamHttp, 0).generation, c.replaced ? 1u : 0u);
  }
}

// Each failure gives false with its text and log line, and gives the client back.
TEST(ConnLinkTest, FailuresReportTheirTextAndFreeTheSlot) {
  FakeHttpServer server;
  server.Route("/silent", FakeReply::NeverAnswer());
  server.Route("/500", FakeReply::Status(500));
  // 10 MiB exceeds the default max_reply_bytes of 8388608. The chunked variant sends no
  // Content-Length, so the limit must stop the transfer while it is receiving.
  server.Route("/huge", FakeReply::Huge(10 * 1024 * 1024));
  server.Route("/huge-chunked", FakeReply::Huge(10 * 1024 * 1024, /*chunked=*/true));
  const std::string base = server.BaseUrl();
  // A loopback port with no listener, so the connection is refused at once.
  const std::string refused = "http://127.0.0.1:" + std::to_string(fakes::UnusedLoopbackPort()) + "/x";
  // A failed form send appends the URL and then every line followed by CRLF, for example
  // "Err:Connection refused. - <url> applyId=app%2B1\r\n...". A failed multipart send stops after
  // the URL.
  const std::string kList = "applyId=app%2B1\r\ncipInfo=abc%3D\r\nrawline\r\n";

  struct Case {
    const char* name;
    Op op;
    std::string url;
    std::string err;
    std::string log;  // "" when the failure logs nothing
  } cases[] = {
      {"empty url get", Op::kGet, "", "传入URL为空", ""},
      {"empty url form", Op::kForm, "", "传入URL为空.", ""},
      {"empty url multipart", Op::kMultipart, "", "传入URL为空.", ""},
      {"refused get", Op::kGet, refused, "Connection refused.", "TConnLink.SendInfo_Get Err1:Connection refused."},
      {"refused form", Op::kForm, refused, "Err:Connection refused. - " + refused + " " + kList,
       "TConnLink.SendInfo_Post Err1:Connection refused."},
      {"refused multipart", Op::kMultipart, refused, "Err:Connection refused. - " + refused,
       "TConnLink.SendInfo_Post Err1:Connection refused."},
      {"never answers", Op::kGet, base + "/silent", "Read timed out.", "TConnLink.SendInfo_Get Err1:Read timed out."},
      {"status 500", Op::kGet, base + "/500", "HTTP/1.1 500 Internal Server Error",
       "TConnLink.SendInfo_Get Err1:HTTP/1.1 500 Internal Server Error"},
      {"status 500 form", Op::kForm, base + "/500",
       "Err:HTTP/1.1 500 Internal Server Error - " + base + "/500 " + kList,
       "TConnLink.SendInfo_Post Err1:HTTP/1.1 500 Internal Server Error"},
      {"10 MiB body", Op::kGet, base + "/huge", "Reply body exceeds 8388608 bytes.",
       "TConnLink.SendInfo_Get Err1:Reply body exceeds 8388608 bytes."},
      {"10 MiB body of unknown length", Op::kGet, base + "/huge-chunked", "Reply body exceeds 8388608 bytes.",
       "TConnLink.SendInfo_Get Err1:Reply body exceeds 8388608 bytes."},
  };
  // One pool runs every case, so each failure must leave its slot clean for the next.
  TConnLink link(1, FastOptions());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlatLogCapture log;
    const Outcome o = Send(link, c.op, c.url);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    if (c.log.empty()) {
      EXPECT_EQ(log.Size(), 0u);
    } else {
      EXPECT_TRUE(log.Has(llAlert, c.log));
    }
    EXPECT_EQ(link.GetCount(), "httplink all:60 free:60");
    // Generation stays 0, so refusals, time-outs, status 500 and oversized replies all keep the
    // client.
    EXPECT_EQ(link.InspectSlot(kUpstreamHttp, 0).generation, 0u);
  }
}

TEST(ConnLinkTest, MissingFieldListOrFormFails) {
  TConnLink link(0);
  // out starts as "stale" to prove a null argument still clears sOut.
  std::string out = "stale", err;
  EXPECT_FALSE(
      link.SendInfo_Post("http://127.0.0.1:1/x", static_cast<const std::vector<std::string>*>(nullptr), out, err));
  EXPECT_EQ(err, "传入参数对象不存在.");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(
      link.SendInfo_Post_formatdata("http://127.0.0.1:1/x", static_cast<const MultipartForm*>(nullptr), out, err));
  EXPECT_EQ(err, "传入参数对象不存在.");
  EXPECT_EQ(link.GetCount(), "httplink all:60 free:60");
}

// Upstream TLS verifies the peer unless the installation opts out or names the CA.
TEST(ConnLinkTest, TlsPeerIsVerifiedUnlessOptedOutOrTrusted) {
  const fakes::TlsIdentity& id = TlsIdentityOnce::Get();
  FakeHttpServer server(id);
  server.Route("/secure", FakeReply::Json(R"({"code":200})"));
  // The process id in the name keeps parallel test runs from sharing the CA file.
  const std::filesystem::path ca_file =
      std::filesystem::temp_directory_path() / ("brivel_ca_" + std::to_string(::getpid()) + ".pem");
  fakes::WriteTextFile(ca_file, id.cert_pem);

  struct Case {
    const char* name;
    std::optional<TRunPara> para;  // nullopt: the pool as created, before InitParam
    bool ok;
  } cases[] = {
      {"default", std::nullopt, false},
      {"verify on", Para(1, 1), false},
      {"verify off", Para(1, 0), true},
      {"trusted CA file", Para(1, 1, ca_file.string()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConnLink link(1);
    if (c.para) link.InitParam(*c.para);
    PlatLogCapture log;
    const Outcome o = Send(link, Op::kGet, server.BaseUrl() + "/secure");
    EXPECT_EQ(o.ok, c.ok) << o.err;
    if (c.ok) {
      EXPECT_EQ(o.out, R"({"code":200})");
    } else {
      // A rejected peer fails with the HTTP client's certificate error, and that text is logged as
      // the Err1 line.
      EXPECT_THAT(o.err, HasSubstr("certificate")) << o.err;
      EXPECT_TRUE(log.Has(llAlert, "TConnLink.SendInfo_Get Err1:" + o.err));
    }
    EXPECT_EQ(link.GetCount(), "httplink all:60 free:60");
  }
  std::filesystem::remove(ca_file);
}

// A stopping service gives requests under way a grace period, then aborts
// them instead of waiting out the read time-out; an answer that comes within
// the grace is still taken, and requests begun afterwards fail at once.
TEST(ConnLinkTest, AStopAbortsSilentRequestsAfterItsGrace) {
  FakeHttpServer server;
  server.Route("/silent", FakeReply::NeverAnswer());
  FakeReply slow = FakeReply::Json("{\"ok\":1}");
  // Held until ReleaseReplies, so /slow stays in flight while the abort is armed.
  slow.hold = true;
  server.Route("/slow", slow);
  const std::string base = server.BaseUrl();
  TConnLink link(1);  // the service's own 15 s read time-out

  std::optional<Outcome> silent, answered;
  std::thread t1([&] { silent = Send(link, Op::kGet, base + "/silent"); });
  std::thread t2([&] { answered = Send(link, Op::kGet, base + "/slow"); });
  ASSERT_TRUE(server.WaitForHeld(1, kDeadline));
  // Both requests must be in flight before the abort is armed, so it acts on running transfers.
  ASSERT_TRUE(server.WaitForRequests(2, kDeadline));
  // Replies are released right after arming, so /slow answers inside the 2 s grace and succeeds.
  // /silent is aborted at 2 s instead of running to the 15 s read time-out.
  link.AbortTransfersAfter(std::chrono::seconds(2));
  server.ReleaseReplies();
  t2.join();
  t1.join();
  EXPECT_TRUE(answered->ok) << answered->err;
  EXPECT_EQ(answered->out, "{\"ok\":1}");
  EXPECT_FALSE(silent->ok);
  EXPECT_EQ(silent->err, TConnLink::kAbortedMessage);

  // The abort is never undone, so a request begun after the grace fails at once with the same
  // message.
  const Outcome late = Send(link, Op::kGet, base + "/slow");
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.err, TConnLink::kAbortedMessage);
  EXPECT_EQ(link.GetCount(), "httplink all:60 free:60");
}

}  // namespace
}  // namespace brivel
