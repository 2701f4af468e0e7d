/*
 * Checks ReloadTerminals against the demo canteen. Each case edits terminal 1's rows, reloads, and
 * checks whether its connection and live entry survive, while terminal 2's must survive in every
 * case. A second test covers an expired connection and a failed load.
 */
#include "cache/terminal_reload.h"

#include <gtest/gtest.h>

#include <memory>

#include "api/testing/gateway_test_fixture.h"

namespace brivel::api {
namespace {

using cache::ReloadTerminals;
using cache::TerminalReloadResult;

using TerminalReloadTest = testing::GatewayTest;

TEST_F(TerminalReloadTest, OnlyUnchangedTerminalsKeepTheirLinkAndLiveEntry) {
  // A new name or group leaves the serial, number and device code alone, so the terminal is kept.
  // A new number, device code or serial changes that identity, so the terminal is dropped.
  struct {
    const char* name;
    const char* change;  // applied to terminal 1 (serial 0C1A2B3C0001, device 101) before the reload
    const char* restore;
    bool kept;
  } cases[] = {
      {"unchanged", "update T_B_Match set FMatchName = 'renamed' where FMatchID = 101",
       "update T_B_Match set FMatchName = '1号餐台' where FMatchID = 101", true},
      {"another group", "update T_B_Match set FGroupID = 2 where FMatchID = 101",
       "update T_B_Match set FGroupID = 1 where FMatchID = 101", true},
      {"another number", "update T_B_DeviceDentified set FPosid = '21' where fSnNum = '0C1A2B3C0001'",
       "update T_B_DeviceDentified set FPosid = '1' where fSnNum = '0C1A2B3C0001'", false},
      {"another device code", "update T_B_DeviceDentified set FMatchId = 109 where fSnNum = '0C1A2B3C0001'",
       "update T_B_DeviceDentified set FMatchId = 101 where fSnNum = '0C1A2B3C0001'", false},
      {"another serial", "update T_B_DeviceDentified set fSnNum = '0C1A2B3C0099' where FPosid = '1'",
       "update T_B_DeviceDentified set fSnNum = '0C1A2B3C0001' where FPosid = '1'", false},
  };
  // Each case runs once with a plain reload and once with a second LoadFromDB inside after_load,
  // so the carry-over must work on the register as the second load leaves it.
  for (const bool second_load : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (second_load ? ", loaded twice" : ""));
      auto link = MakeLinkConnection(1);
      auto other_link = MakeLinkConnection(2);
      ASSERT_TRUE(ctx_->Machines->SetIocpContext("1", link));
      ASSERT_TRUE(ctx_->Machines->SetIocpContext("2", other_link));
      ctx_->Flives->AddBingPos("1", 11);
      ctx_->Flives->AddBingPos("2", 12);
      ASSERT_TRUE(Exec(c.change));

      const TerminalReloadResult result = ReloadTerminals(*ctx_->Machines, *ctx_->Flives, [&] {
        if (second_load) ctx_->Machines->LoadFromDB();
      });
      EXPECT_TRUE(result.loaded);
      // The register holds 9 terminals in every case, since each edit changes an existing row
      // rather than adding or removing one.
      EXPECT_EQ(result.count, 9u);
      EXPECT_EQ(ctx_->Flives->locateByPosid("1").has_value(), c.kept);
      const auto one = ctx_->Machines->LocateItemByPosid("1");
      EXPECT_EQ(one && SameConnection(one->FIocpContext, link), c.kept);
      // The neighbour is untouched either way.
      EXPECT_TRUE(ctx_->Flives->locateByPosid("2"));
      EXPECT_TRUE(SameConnection(ctx_->Machines->LocateItemByPosid("2")->FIocpContext, other_link));

      // Restoring the row and reloading gives the next case the original register; links and live
      // entries are set afresh at the top of the loop.
      ASSERT_TRUE(Exec(c.restore));
      ASSERT_TRUE(ctx_->Machines->LoadFromDB());
    }
  }
}

TEST_F(TerminalReloadTest, AClosedLinkIsNotCarriedAndAFailedLoadKeepsTheRegister) {
  {
    auto link = MakeLinkConnection(1);
    ASSERT_TRUE(ctx_->Machines->SetIocpContext("1", link));
  }  // the connection closed
  ctx_->Flives->AddBingPos("1", 11);
  EXPECT_TRUE(ReloadTerminals(*ctx_->Machines, *ctx_->Flives).loaded);
  EXPECT_TRUE(ctx_->Machines->LocateItemByPosid("1")->FIocpContext.expired());
  EXPECT_TRUE(ctx_->Flives->locateByPosid("1"));

  auto link = MakeLinkConnection(1);
  ASSERT_TRUE(ctx_->Machines->SetIocpContext("1", link));
  // Dropping the view makes LoadFromDB fail; the register, its link and the live entry must then
  // stay as they were.
  ASSERT_TRUE(Exec("drop view V_B_PosBinds"));
  const TerminalReloadResult result = ReloadTerminals(*ctx_->Machines, *ctx_->Flives);
  EXPECT_FALSE(result.loaded);
  EXPECT_EQ(result.count, 9u);
  EXPECT_TRUE(SameConnection(ctx_->Machines->LocateItemByPosid("1")->FIocpContext, link));
  EXPECT_TRUE(ctx_->Flives->locateByPosid("1"));
}

}  // namespace
}  // namespace brivel::api
