/*
 * Builds order, line and payment numbers from a prefix, today's date and that day's next series
 * value from UP_NewOrderID. NewOrderNumber makes the key and calls the database;
 * ComposeOrderNumber turns the key and the result into text.
 */
#include "cache/order_number.h"

#include <cstdio>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "db/pool.h"

namespace brivel::cache {

std::string ComposeOrderNumber(std::string_view key, std::string_view ret, int random_1_999) {
  // Ten zeros in front make the last six characters always exist: "42" gives "000042", "1234567"
  // keeps "234567", and "%.3d" turns 7 into "007".
  const std::string padded = "0000000000" + std::string(ret);
  char tail[8];
  std::snprintf(tail, sizeof tail, "%.3d", random_1_999);
  return std::string(key) + padded.substr(padded.size() - 6) + tail;
}

std::string NewOrderNumber(std::string_view prefix, std::string_view fail_head) {
  const std::string key = std::string(prefix) + Clock().Now().Format("yyyymmdd");
  std::string ret;
  bool ok = false;
  try {
    ok = db::GSQLConnPool().SQLExecPro("UP_NewOrderID", {{"@Key", key}}, ret, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    GPlatLog().AddLog(llError, std::string(fail_head) + key + "]");
    return {};
  }
  return ComposeOrderNumber(key, ret, static_cast<int>(RandomBelow(999)) + 1);
}

}  // namespace brivel::cache
