/*
 * Builds the demo canteen for each device test and swaps in a tag-write journal that has no
 * threads. Its helpers call a handler directly, check the answer's signature and strip it, and get
 * a handshake token. They also run due link jobs and read or write the database through the
 * process-wide pool.
 */
#include "api/testing/device_test_fixture.h"

#include <stdlib.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>

#include "api/device_methods.h"
#include "api/envelope.h"
#include "base/helpers.h"
#include "base/json_text.h"
#include "base/text.h"
#include "db/initdb.h"
#include "db/pool.h"
#include "terminal/notice_list.h"
#include "workers/tag_write_jobs.h"

namespace brivel::api {

namespace fs = std::filesystem;
namespace json = boost::json;

void DeviceApiTest::SetUp() {
  demo_.emplace(ExtraIni(), AppWiring{}, WorkMode());
  ASSERT_EQ(demo_->error(), "");
  home_ = demo_->home();
  ctx_ = demo_->ctx();
  ctx_->UpdateBaseInfo(utiMeals);
  // The fixture's clock stands at lunch, so the meal code must already be "3_2" before any test
  // starts.
  ASSERT_EQ(GCurrMealCode().Get(), "3_2");
  link::GNotices().Clear();

  // A journal without threads: link records are written when the test says so.
  ctx_->Jobs->Stop();
  // The old journal is stopped and released before a new one is made on the same folder.
  ctx_->Jobs.reset();
  workers::JournalOptions options;
  options.run_threads = false;
  ctx_->Jobs = workers::MakeTagWriteJournal(home_, options, *ctx_->RFIDLinks);
  SetGAppRunClass(ctx_);
}

void DeviceApiTest::TearDown() {
  SetGAppRunClass(nullptr);
  ctx_ = nullptr;
  demo_.reset();
}

json::object DeviceApiTest::Call(Handler handler, const std::string& biz) {
  const HttpRequest rq("POST", "/device.do", "method=x&biz_content=" + UrlEncodeText(biz));
  HttpResponse rs;
  handler(rq, rs);
  EXPECT_EQ(rs.status, 200);
  // The sign must be the last member: `,"sign":"` is 9 characters and the hex digest 40, and the
  // closing quote and brace bring the minimum length to 51 past `at`.
  const size_t at = rs.body.rfind(",\"sign\":\"");
  if (at == std::string::npos || rs.body.size() < at + 51) {
    ADD_FAILURE() << "no sign in " << rs.body;
    return {};
  }
  // The signed text is the body with the sign member cut off and the closing brace put back.
  const std::string canonical = rs.body.substr(0, at) + "}";
  EXPECT_EQ(rs.body.substr(at + 9, 40), SignAnsi(Utf8ToAnsi(canonical), kKey)) << rs.body;
  boost::system::error_code ec;
  json::value v = json::parse(canonical, ec);
  EXPECT_FALSE(ec) << rs.body;
  return v.is_object() ? v.get_object() : json::object{};
}

std::string DeviceApiTest::Token(const std::string& sn, int type) {
  const json::object a = Call(HandShake, "{\"sn\":\"" + sn + "\",\"type\":" + std::to_string(type) + "}");
  EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
  return Text(a, "token");
}

size_t DeviceApiTest::RunTagWriteJobs() {
  // Advancing 299 ms passes every job's random delay, which stays below 300 ms, so WriteDue writes
  // them all.
  clock_.Advance(299);
  return ctx_->Jobs->WriteDue();
}

std::string DeviceApiTest::Scalar(const std::string& sql) {
  db::DataSet ds;
  if (!db::GSQLConnPool().SQLQuery(sql, {}, ds, false) || ds.Empty()) return {};
  return ds.Get(0, 0).AsString();
}

bool DeviceApiTest::Exec(const std::string& sql) { return db::GSQLConnPool().SQLExec(sql, {}, false); }

std::string Text(const json::object& answer, const char* name) {
  const json::value* v = answer.if_contains(name);
  return v == nullptr ? std::string() : JsonAsText(*v);
}

double Num(const json::value& v) { return v.is_number() ? v.to_number<double>() : -1e300; }

}  // namespace brivel::api
