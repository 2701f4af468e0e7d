// Test support for the upstream fetches: a SQLite canteen (test_db.h), the
// three fake upstreams, an HTTP client pool pointed at them, and a record of
// the platform log.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/run_para.h"
#include "cache/testing/test_db.h"
#include "platform/conn_link.h"
#include "tests/fakes/fake_catalogue.h"
#include "tests/fakes/fake_face_platform.h"

namespace brivel::cache::testing {

inline constexpr const char* kFetchDesKey = "0123456789ABCDEF01234567";
inline constexpr const char* kFetchSignKey = "s1gnK3y";

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() : catalogue_({"app-1", kFetchDesKey, kFetchSignKey, "C01"}), platform_("M01"), link_(0) {
    para_.url_dishs = catalogue_.BaseUrl();
    para_.comid = "C01";
    para_.deskey = kFetchDesKey;
    para_.signkey = kFetchSignKey;
    para_.applyid = "app-1";
    para_.Url_Prepose = prepose_.BaseUrl();
    para_.Url_ZorelPlat = platform_.BaseUrl();
    para_.sMerchId = "M01";
    para_.iSslVerify = 1;
    link_.InitParam(para_);
    GPlatLog().SetObserver([this](int level, std::string_view msg) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(level, std::string(msg));
    });
  }
  ~FetchTest() override { GPlatLog().SetObserver(nullptr); }

  // True when a platform log line contains `text`.
  bool Logged(std::string_view text) const {
    std::lock_guard lock(log_mu_);
    for (const auto& [level, line] : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void ClearLog() {
    std::lock_guard lock(log_mu_);
    log_.clear();
  }
  // One column of a query, row by row.
  std::vector<std::string> Column(std::string_view sql, std::string_view column) {
    const db::DataSet ds = db_.Query(sql);
    std::vector<std::string> values;
    for (size_t r = 0; r < ds.RecordCount(); ++r) values.push_back(ds.AsString(r, column));
    return values;
  }

  TestDatabase db_;
  fakes::FakeCataloguePlatform catalogue_;
  fakes::FakePreposeServer prepose_;
  fakes::FakeFacePlatform platform_;
  TRunPara para_;
  TConnLink link_;

 private:
  mutable std::mutex log_mu_;
  std::vector<std::pair<int, std::string>> log_;
};

}  // namespace brivel::cache::testing
