// What the end-to-end tests of the money and sync flows share: a signed call
// of the device route read back as a JSON object, a member as text, waiting
// for a condition with a deadline (never a fixed sleep), and the demo
// canteen's pieces of a diner's meal (settlement terminal, dining table 1,
// one tray, lunch all day).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/e2e/service_process.h"
#include "tools/term_client.h"

namespace brivel::e2e {

// The device route's key every demo and test canteen ships with.
inline const std::string kShippedDeviceKey = "Qm4TrX7wPz2LkV9c";

// Calls `method` on the device route; expects HTTP 200 and a good answer
// signature. An answer that is not a JSON object reads as {}.
inline boost::json::object Device(const ServiceProcess& svc, const std::string& method, const std::string& biz) {
  const HttpAnswer a = svc.Post("/device.do", DeviceForm(method, biz));
  EXPECT_EQ(a.status, 200) << method;
  EXPECT_TRUE(AnswerSignOk(a.body, kShippedDeviceKey)) << a.body;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(a.body, ec);
  return !ec && v.is_object() ? v.get_object() : boost::json::object{};
}

// A member as text (a string as it stands, anything else serialised); "" when missing.
inline std::string Text(const boost::json::object& a, const char* name) {
  const boost::json::value* v = a.if_contains(name);
  if (v == nullptr) return {};
  return v->is_string() ? std::string(v->get_string()) : boost::json::serialize(*v);
}

// Polls `f` until it is true or `deadline` has passed; the last poll decides.
template <typename F>
bool Within(std::chrono::milliseconds deadline, F f) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling a condition with a deadline
  }
  return f();
}

inline constexpr const char* kControl = "0C1A2B3D0201";                                  // the settlement terminal
inline constexpr std::array<uint8_t, 6> kTable1 = {0x0C, 0x1A, 0x2B, 0x3C, 0x00, 0x01};  // POS 1
inline constexpr const char* kTray = "E004015000000010";

// Lunch lasts all day; dining table 1 serves 100101 (68.00 per kg).
inline const std::string kAllDayLunch =
    "UPDATE T_B_MealSet SET fBegin_Time = '1900-01-01 00:00:00.000', fEnd_Time = '1900-01-01 23:59:59.999' "
    "WHERE fMeal_Id = '2';\n"
    "DELETE FROM T_B_MealSet WHERE fMeal_Id IN ('1', '3');\n"
    "UPDATE T_B_Dish_AR SET fDishID = '100101' WHERE fDeviceCode = 101;\n";

// The settlement terminal's token (a device-route handshake).
inline std::string ControlToken(const ServiceProcess& svc) {
  return Text(Device(svc, "brivel.device.handshake", "{\"sn\":\"" + std::string(kControl) + "\",\"type\":201}"),
              "token");
}

// 250 g of kTray on dining table 1 over the terminal link; true when booked.
inline bool Weigh(const ServiceProcess& svc) {
  using std::chrono::seconds;
  tools::TermClient t;
  if (!t.Connect("127.0.0.1", svc.sock_port(), seconds(5))) return false;
  if (!t.Request(0x61, 0, tools::HandshakeRequest(kTable1, 0x81), 0x60, seconds(10))) return false;
  const auto booked =
      t.Request(0x81, 1, tools::WeighingRequest(0, 0x42, *tools::TagUidBytes(kTray), 250), 0x80, seconds(10));
  return booked && booked->payload.size() == 7 && booked->payload[0] == 0x11;
}

}  // namespace brivel::e2e
