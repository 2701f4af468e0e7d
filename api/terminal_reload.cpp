/*
 * Reloads the terminal register and compares it with a copy taken beforehand. Each old terminal
 * whose serial, number and device code all reappear keeps its connection. Every other old terminal
 * loses the live entry under its old number. The comparison uses the register as it stands after
 * `after_load` has run.
 */
#include "api/terminal_reload.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace brivel::api {

TerminalReloadResult ReloadTerminals(cache::TMachines& machines, cache::Tslives& lives,
                                     const std::function<void()>& after_load) {
  const std::vector<cache::TMachineItem> before = machines.Snapshot();
  TerminalReloadResult result;
  result.loaded = machines.LoadFromDB();
  if (after_load) after_load();

  using Identity = std::tuple<std::string, std::string, std::string>;  // serial, number, device code
  std::set<Identity> unchanged;
  for (const auto& m : machines.Snapshot()) unchanged.emplace(m.FSnNum, m.FPosId, m.FdeviceCode);
  for (const auto& old : before) {
    if (!unchanged.contains(Identity(old.FSnNum, old.FPosId, old.FdeviceCode))) {
      lives.DelBingPos(old.FPosId);
      continue;
    }
    if (old.FIocpContext.expired()) continue;
    // A terminal that reconnected while the register was reloading keeps
    // its new connection.
    const auto now = machines.LocateItemByPosid(old.FPosId);
    // The old link is copied only onto an entry that has no live link, so a connection made during
    // the reload is not overwritten.
    if (now && now->FIocpContext.expired()) machines.SetIocpContext(old.FPosId, old.FIocpContext);
  }
  result.count = machines.Count();
  return result;
}

}  // namespace brivel::api
