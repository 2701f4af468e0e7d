// Test support for the gateway methods: a program folder holding the demo
// canteen on SQLite, the pool on it, a run context loaded from it and
// installed as GAppRunClass, a ManualClock standing at Wednesday 2026-12-09
// 11:30 (lunch), and the debug and message lines of the HTTP log.
//
// Handlers are called directly with a request, as the dispatcher would after
// the signature check. Not thread-safe: set up and used on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/methods.h"
#include "app/run_context.h"
#include "app/testing/demo_canteen.h"
#include "base/clock.h"
#include "db/data_set.h"
#include "db/pool.h"

namespace brivel::api::testing {

// What a handler answered, read back from the signed body.
struct GatewayReply {
  int status = 0;
  std::string code;
  std::string msg;
  boost::json::value data;  // "private_response"
  std::string body;
  bool sign_ok = false;  // the body's "sign" verifies with the gateway key
};

class GatewayTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "gw-k3y";
  static constexpr const char* kDemoCode = "DEMO-BACKOFFICE-0001";
  static const DateTime kNow;

  void SetUp() override;
  void TearDown() override;
  // More SYSTEM.INI text, and the work mode, read when the run context is created.
  virtual std::string ExtraIni() const { return {}; }
  virtual int WorkMode() const { return 2; }

  // A gateway request; `timestamp` and `method` as the client sent them.
  static HttpRequest Request(const std::string& biz, const std::string& token = "",
                             const std::string& timestamp = "2026-12-09 11:30:00",
                             const std::string& method = "brivel.x");
  GatewayReply Call(Handler handler, const HttpRequest& request);
  // Issues a token to the demo client through "brivel.auth.token".
  std::string DemoToken();

  bool Exec(std::string_view sql, const db::Params& params = {});
  db::DataSet Query(std::string_view sql, const db::Params& params = {});
  // Lines of the HTTP log since the test began (debug and message level).
  std::vector<std::string> Lines();
  bool Logged(const std::string& line);

  ManualClock clock_{kNow};
  ScopedClock scoped_clock_{clock_};
  std::optional<brivel::testing::DemoCanteen> demo_;
  std::filesystem::path home_;
  TAppRunClass* ctx_ = nullptr;

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace brivel::api::testing
