/*
 * Reloads the dining-table register while keeping what unchanged terminals hold. It copies the
 * register, reloads it, runs the hook, and then compares each old terminal with the register as it
 * ends up. An old terminal whose serial, number and device code no longer appear together loses
 * its live binding. A matching one gets back a connection, or with carry_tokens a token, that the
 * reload dropped.
 */
#include "cache/terminal_reload.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace brivel::cache {

TerminalReloadResult ReloadTerminals(TMachines& machines, Tslives& lives, const std::function<void()>& after_load,
                                     bool carry_tokens) {
  // The copy has to be taken before the load, which replaces every item along with its connection
  // and token.
  const std::vector<TMachineItem> before = machines.Snapshot();
  TerminalReloadResult result;
  result.loaded = machines.LoadFromDB();
  // The hook runs before the identities are collected, so a reload inside it is still covered.
  if (after_load) after_load();

  using Identity = std::tuple<std::string, std::string, std::string>;  // serial, number, device code
  std::set<Identity> unchanged;
  for (const auto& m : machines.Snapshot()) unchanged.emplace(m.FSnNum, m.FPosId, m.FdeviceCode);
  for (const auto& old : before) {
    if (!unchanged.contains(Identity(old.FSnNum, old.FPosId, old.FdeviceCode))) {
      // Example: SA moving from device 101 to 111 under number 1 no longer matches, so the entry
      // for number 1 is removed.
      lives.DelBingPos(old.FPosId);
      continue;
    }
    // A terminal that reconnected or shook hands again while the register was
    // reloading keeps its new connection or token.
    const auto now = machines.LocateItemByPosid(old.FPosId);
    if (!now) continue;
    // Only a terminal left without a live connection gets the old one, so a reconnect made during
    // the reload wins.
    if (!old.FIocpContext.expired() && now->FIocpContext.expired()) {
      machines.SetIocpContext(old.FPosId, old.FIocpContext);
    }
    if (carry_tokens && !old.FHttpToken.empty() && now->FHttpToken.empty()) {
      machines.SetHttpToken(old.FPosId, old.FHttpToken);
    }
  }
  // Counted after the carry-over, from the register as it ends.
  result.count = machines.Count();
  return result;
}

}  // namespace brivel::cache
