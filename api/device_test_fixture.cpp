/*
 * Gives each device test its own temporary home with a SQLite database built from the schema and a
 * SYSTEM.INI that subclasses extend through ExtraIni. SetUp installs the connection pool, builds
 * and loads the run context, replaces the link journal with one that runs no threads, and only
 * then publishes the context. TearDown undoes these steps in reverse. Call sends a biz_content to
 * a handler, checks the status and signature, and returns the envelope without its sign.
 */
#include "api/device_test_fixture.h"

#include <stdlib.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>

#include "api/canonical_json.h"
#include "api/device_methods.h"
#include "api/envelope.h"
#include "base/helpers.h"
#include "base/text.h"
#include "db/initdb.h"
#include "db/pool.h"
#include "link/notice_list.h"
#include "workers/link_jobs.h"

namespace brivel::api {

namespace fs = std::filesystem;
namespace json = boost::json;

void DeviceApiTest::SetUp() {
  char tmpl[] = "/tmp/brivel_devapi_XXXXXX";
  // mkdtemp fills in the X's of tmpl in place, giving a fresh directory per test.
  home_ = mkdtemp(tmpl);
  std::string err;
  ASSERT_TRUE(db::CreateSqliteDatabase(home_ / "brivel.db", BRIVEL_SCHEMA_DIR, true, err)) << err;
  std::ofstream(home_ / "SYSTEM.INI") << "[DB1]\nsType=SQLite\nsDataName=brivel.db\n[MODE]\nWorkMode=2\n"
                                      << ExtraIni() << "\n";
  db::TDBConfig config;
  config.DriverID = "SQLite";
  config.Database = "brivel.db";
  db::SetGSQLConnPool(std::make_unique<db::TSQLConnPool>(config, home_));
  // Notices are cleared both before and after building the context, so none left by an earlier
  // test or raised while loading reach the test.
  link::GNotices().Clear();
  GCurrMealCode().Set("");
  ctx_ = std::make_unique<TAppRunClass>(home_);
  ASSERT_TRUE(ctx_->InitDBOBJ());
  ctx_->UpdateBaseInfo(utiMeals);
  // The demo data's current meal; every later expectation depends on it.
  ASSERT_EQ(GCurrMealCode().Get(), "3_2");
  link::GNotices().Clear();

  // A journal without threads: link records are written when the test says so.
  ctx_->Jobs->Stop();
  ctx_->Jobs.reset();
  workers::JournalOptions options;
  options.run_threads = false;
  ctx_->Jobs = workers::MakeLinkJournal(home_, options, *ctx_->RFIDLinks);
  // Published last, so a handler never sees a half-built context.
  SetGAppRunClass(ctx_.get());
}

void DeviceApiTest::TearDown() {
  // Unpublished first, so nothing reaches the context after it is destroyed; the pool goes only
  // after the context.
  SetGAppRunClass(nullptr);
  ctx_.reset();
  db::SetGSQLConnPool(nullptr);
  link::GNotices().Clear();
  fs::remove_all(home_);
}

json::object DeviceApiTest::Call(Handler handler, const std::string& biz) {
  const HttpRequest rq("POST", "/device.do", "method=x&biz_content=" + UrlEncodeText(biz));
  HttpResponse rs;
  handler(rq, rs);
  EXPECT_EQ(rs.status, 200);
  // The sign is the last member: 9 characters of prefix, 40 of signature and the closing quote and
  // brace make 51. The text before it plus "}" is what was signed.
  const size_t at = rs.body.rfind(",\"sign\":\"");
  if (at == std::string::npos || rs.body.size() < at + 51) {
    ADD_FAILURE() << "no sign in " << rs.body;
    return {};
  }
  const std::string canonical = rs.body.substr(0, at) + "}";
  EXPECT_EQ(rs.body.substr(at + 9, 40), SignAnsi(Utf8ToAnsi(canonical), kKey)) << rs.body;
  boost::system::error_code ec;
  json::value v = json::parse(canonical, ec);
  EXPECT_FALSE(ec) << rs.body;
  // A body that is not a JSON object yields an empty object, so later lookups fail the test
  // instead of crashing it.
  return v.is_object() ? v.get_object() : json::object{};
}

std::string DeviceApiTest::Token(const std::string& sn, int type) {
  const json::object a = Call(HandShake, "{\"sn\":\"" + sn + "\",\"type\":" + std::to_string(type) + "}");
  EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
  return Text(a, "token");
}

size_t DeviceApiTest::RunLinkJobs() {
  // Moves the test clock forward before writing whatever the journal holds as due.
  clock_.Advance(299);
  return ctx_->Jobs->WriteDue();
}

std::string DeviceApiTest::Scalar(const std::string& sql) {
  db::DataSet ds;
  // Both a failed query and an empty result give "".
  if (!db::GSQLConnPool().SQLQuery(sql, {}, ds, false) || ds.Empty()) return {};
  return ds.Get(0, 0).AsString();
}

bool DeviceApiTest::Exec(const std::string& sql) { return db::GSQLConnPool().SQLExec(sql, {}, false); }

std::string Text(const json::object& answer, const char* name) {
  const json::value* v = answer.if_contains(name);
  // Numbers come back as canonical text, and a missing member reads as "", the same as an empty
  // string.
  return v == nullptr ? std::string() : JsonAsText(*v);
}

// A non-number gives -1e300, which no expected value matches.
double Num(const json::value& v) { return v.is_number() ? v.to_number<double>() : -1e300; }

}  // namespace brivel::api
