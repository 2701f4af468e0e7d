// Order, line and payment numbers: prefix ("NO", "ND", "PI"), today as
// yyyymmdd, the last six characters of "0000000000" followed by the next
// value of that day's series (UP_NewOrderID), and a random 001..999 — 19
// characters for a six-digit series value.
//
// Uniqueness rests on the database: UP_NewOrderID hands out each value of a
// series once, also to callers on other threads or processes. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace brivel::cache {

// Empty text when the procedure call fails; then logs `fail_head` + key + "]"
// at error level in GPlatLog (e.g. "Tt_s_order_actives.GetNewSN 获取失败 sKey : [").
std::string NewOrderNumber(std::string_view prefix, std::string_view fail_head);

// The number from a key and the procedure's @Ret (exposed for tests).
std::string ComposeOrderNumber(std::string_view key, std::string_view ret, int random_1_999);

}  // namespace brivel::cache
