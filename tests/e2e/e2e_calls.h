// What the end-to-end tests of the money and sync flows share: a signed call
// of the device route read back as a JSON object, a member as text, and
// waiting for a condition with a deadline (never a fixed sleep).
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/service_process.h"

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

}  // namespace brivel::e2e
