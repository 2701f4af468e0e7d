// Test support for the terminal commands: a small canteen in a temporary
// SQLite database, the caches loaded from it, a LinkContext over them whose
// senders and tag-link writer only record what they are given, and the
// device log's lines.
//
// The clock stands at Tuesday 2024-03-05 14:07:09, inside lunch ("2_2").
// Terminals (serial, POS id, device code, load limits):
//   0C1A2B3C0001  1  101   500 / 9999.9 / 4000   current dish 200201 (12.00)
//   0C1A2B3C0002  2  102     0 / 40000 / 5000    current dish 300301 (0.50)
//   0C1A2B3C0003  3  -1
//   0C1A2B3C0009  9  0      (registered, not paired)
//   0C1A2B3C0005  5  105    no current dish
// Dishes 100101 (68.00, picture), 200201 (12.00, 18-byte name, 25-character
// English name), 300301 (0.50). Stock today: 300 portions of 200201 at 101.
// Tags E004015000000001..3 and the manager tag E004015099990001 (王建国);
// E004015000000001 is bound to diner 10000001 (张伟) whose open order
// kBoundOrder holds 25.50.
//
// Not thread-safe: set up and torn down on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/run_para.h"
#include "cache/curr_dishs.h"
#include "cache/dishes.h"
#include "cache/lives.h"
#include "cache/machines.h"
#include "cache/meals.h"
#include "cache/order_actives.h"
#include "cache/order_details.h"
#include "cache/records.h"
#include "cache/rfids.h"
#include "cache/stocks.h"
#include "cache/tag_managers.h"
#include "cache/testing/test_db.h"
#include "cache/user_actives.h"
#include "cache/user_bases.h"
#include "link/link_context.h"
#include "terminal/frame.h"

namespace brivel::link::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kBoundTag = "E004015000000001";
inline constexpr const char* kFreeTag = "E004015000000002";
inline constexpr const char* kManagerTag = "E004015099990001";
inline constexpr const char* kUnknownTag = "E0040150000000FF";
inline constexpr const char* kBoundOrder = "NO20240305000001123";

// A request as the terminal frames it: the command frame in a zero-filled
// frame buffer (what the dispatcher hands the parsers), or the transport frame.
FrameBuffer CommandFrame(uint8_t command, uint16_t pos, const Bytes& payload);
Bytes TransportFrame(uint8_t command, uint16_t pos, const Bytes& payload);
// The 8 bytes of a tag UID.
Bytes TagBytes(const std::string& uid);
// The payload of a command frame (between POS id and sum).
Bytes PayloadOf(const Bytes& command_frame);

struct LinkCall {
  std::string posid, uid, dishid;
  Currency unit_price, count;
};

class LinkFixture : public ::testing::Test {
 protected:
  LinkFixture();
  ~LinkFixture() override;

  // The context over the fixture's caches, with recording senders.
  LinkContext Context();
  // Registers the POS id as live on `link`.
  void MakeLive(const std::string& posid, LinkHandle link = 7);

  // Device-log lines so far ("<level>|<text>").
  std::vector<std::string> LogLines();
  bool Logged(const std::string& text);

  // Rows of a query, the first column of the first row as text.
  std::string Scalar(const std::string& sql);

  ManualClock clock_{DateTime::Encode(2024, 3, 5, 14, 7, 9)};
  ScopedClock scoped_clock_{clock_};
  cache::testing::TestDatabase db_;
  TRunPara para_;

  cache::TMachines machines_;
  cache::Tslives lives_;
  cache::TCurrDishs curr_dishs_;
  cache::TStocks stocks_;
  cache::TDishes dishes_;
  cache::TRFIDs tags_;
  cache::TMeals meals_;
  cache::Tt_s_tag_managers managers_;
  cache::Tt_s_user_bases user_bases_;
  cache::Tt_s_user_actives user_actives_;
  cache::Tt_s_order_actives order_actives_;
  cache::Tt_s_order_details order_details_;
  cache::TRecords records_;

  // What went out.
  std::vector<std::pair<LinkHandle, Bytes>> tcp_sent_;
  std::vector<Bytes> com_sent_;
  std::vector<LinkHandle> handshaken_;  // MarkHandshaken calls
  bool com_open_ = true;
  std::vector<LinkCall> link_calls_;
  bool link_accepts_ = true;

 private:
  std::mutex mu_;  // guards the recorders (the serial test sends from the port's thread)
  std::vector<std::string> log_;
};

}  // namespace brivel::link::testing
