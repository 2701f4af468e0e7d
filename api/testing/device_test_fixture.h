// DeviceApiTest: the device methods against the demo canteen, without a
// network. A temporary program folder holds the demo database and SYSTEM.INI;
// the pool and a run context loaded from it are installed process-wide, the
// clock stands at Wednesday 2026-12-09 11:30 (lunch, meal code "3_2") and the
// current dishes of that meal are set. Tag-link jobs run only when the test
// calls RunTagWriteJobs(), on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/methods.h"
#include "app/run_context.h"
#include "app/testing/demo_canteen.h"
#include "base/clock.h"

namespace brivel::api {

class DeviceApiTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "Qm4TrX7wPz2LkV9c";  // the default device key
  // Demo dining table 1: device code 101, terminal number 1; Wednesday lunch
  // dish 100103 (46.00 per kg). Dining table 2 (102) serves 100203.
  static constexpr const char* kTable1 = "0C1A2B3C0001";
  static constexpr const char* kControl = "0C1A2B3D0201";

  void SetUp() override;
  void TearDown() override;
  // More SYSTEM.INI text, read when the run context is created.
  virtual std::string ExtraIni() const { return {}; }
  // The work mode the run context is created in.
  virtual int WorkMode() const { return 2; }

  // Calls the handler with `biz` as biz_content; expects HTTP 200 and a
  // correct "sign", and returns the answer without "sign".
  boost::json::object Call(Handler handler, const std::string& biz);
  // The token of a handshake that must succeed.
  std::string Token(const std::string& sn, int type);
  // Lets every queued link job run (the random delay is below 300 ms).
  size_t RunTagWriteJobs();
  std::string Scalar(const std::string& sql);
  bool Exec(const std::string& sql);

  ManualClock clock_{DateTime::Encode(2026, 12, 9, 11, 30)};
  ScopedClock scope_{clock_};
  std::optional<brivel::testing::DemoCanteen> demo_;
  std::filesystem::path home_;
  TAppRunClass* ctx_ = nullptr;
};

// The member's text ("" when absent), for compact assertions.
std::string Text(const boost::json::object& answer, const char* name);
// A JSON number as a double (the canonical text writes 46.0 as 46).
double Num(const boost::json::value& v);

}  // namespace brivel::api
