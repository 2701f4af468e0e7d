// TerminalRegister<Item>: what the two terminal registers (TMachines for the
// dining tables, TDevices for the control and settlement terminals) share —
// lookups by serial, terminal number and HTTP token, the tokens themselves,
// and the terminal's live TCP connection.
//
// Item must have the text fields FSnNum, FPosId and FHttpToken and a ConnRef
// FIocpContext. Lookups are O(1) through KeyIndex and answer as a scan would:
// the first terminal in container order, except CreateToken, which picks the
// last terminal with the serial (a scan from the end). Tokens live in memory
// only: a load replaces every item, so every token is gone after it.
//
// Thread safety: every operation takes the register's lock; lookups return
// copies (Snapshot() copies the whole register).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "cache/device_token.h"
#include "cache/item_list.h"
#include "cache/key_index.h"
#include "db/pool.h"
#include "terminal/link_handle.h"

namespace brivel::cache {

template <typename Item>
class TerminalRegister : public ItemList<Item> {
 protected:
  using TObjBase::Lock;
  using typename TObjBase::Guard;
  using ItemList<Item>::items_;

 public:
  std::optional<Item> LocateByPosSN(const std::string& sn) const {
    Guard g = Lock();
    return items_.CopyAt(by_sn_.FindFirst(sn));
  }

  std::optional<Item> LocateItemByPosid(const std::string& Posid) const {
    Guard g = Lock();
    return items_.CopyAt(by_posid_.FindFirst(Posid));
  }

  // Null for an empty token.
  std::optional<Item> LocateItemByHttpToken(const std::string& AHttpToken) const {
    if (AHttpToken.empty()) return std::nullopt;
    Guard g = Lock();
    return items_.CopyAt(by_token_.FindFirst(AHttpToken));
  }

  // Issues a new token to the last terminal with serial `ASN` and returns it;
  // the terminal's previous token stops working. Empty for an empty or
  // unknown serial, or when no random token could be drawn.
  std::string CreateToken(const std::string& ASN) {
    if (ASN.empty()) return {};
    Guard g = Lock();
    const auto pos = by_sn_.FindLast(ASN);
    if (!pos) return {};
    std::string token = NewDeviceToken();
    if (token.empty()) return {};
    items_.Modify(*pos, [&token](Item& i) { i.FHttpToken = token; });
    return token;
  }

  // Clears the token of every terminal with serial `ASN`, or of all
  // terminals when `ASN` is empty.
  void ClearToken(const std::string& ASN) {
    Guard g = Lock();
    const auto clear = [](Item& i) { i.FHttpToken.clear(); };
    if (ASN.empty()) {
      for (size_t pos = 0; pos < items_.size(); ++pos) {
        if (!items_[pos].FHttpToken.empty()) items_.Modify(pos, clear);
      }
      return;
    }
    for (const size_t pos : std::vector<size_t>(by_sn_.FindAll(ASN))) items_.Modify(pos, clear);
  }

  // Stores the connection of the first terminal with that number (an empty
  // ConnRef clears it). False when no terminal has the number.
  bool SetIocpContext(const std::string& posid, ConnRef ctx) {
    Guard g = Lock();
    const auto pos = by_posid_.FindFirst(posid);
    if (!pos) return false;
    items_.Modify(*pos, [&ctx](Item& i) { i.FIocpContext = std::move(ctx); });
    return true;
  }
  bool ClearIocpContext(const std::string& posid) { return SetIocpContext(posid, ConnRef{}); }

  // Gives the first terminal with that number the token it held before a
  // reload (cache/terminal_reload.h). False when no terminal has the number.
  bool SetHttpToken(const std::string& posid, const std::string& token) {
    Guard g = Lock();
    const auto pos = by_posid_.FindFirst(posid);
    if (!pos) return false;
    items_.Modify(*pos, [&token](Item& i) { i.FHttpToken = token; });
    return true;
  }

 protected:
  TerminalRegister()
      : by_sn_([](const Item& i) { return i.FSnNum; }),
        by_posid_([](const Item& i) { return i.FPosId; }),
        by_token_([](const Item& i) { return i.FHttpToken; }, IndexOrder::kFirst,
                  [](const std::string& k) { return k.empty(); }) {
    items_.Attach(&by_sn_);
    items_.Attach(&by_posid_);
    items_.Attach(&by_token_);
  }

  // The load frame of both registers: the query runs outside the lock (it may
  // take a while and lookups keep answering from the old items meanwhile);
  // the items are then replaced under the lock. `read_row` maps one row.
  // A failed query logs `fail_text` and keeps the old items; an exception
  // while reading logs "<label> Err 1 - <what>" and keeps the rows read so far.
  bool LoadRegister(std::string_view sql, std::string_view fail_text, std::string_view label,
                    const std::function<Item(const db::DataSet&, size_t)>& read_row) {
    db::DataSet ds;
    try {
      if (!db::GSQLConnPool().SQLQuery(sql, {}, ds, false)) {
        GPlatLog().AddLog(llDebug, fail_text);
        return false;
      }
    } catch (const std::exception& e) {
      GPlatLog().AddLog(llDebug, std::string(label) + " Err 2 - " + e.what());
      return false;
    }
    std::vector<Item> fresh;
    fresh.reserve(ds.RecordCount());
    bool ok = true;
    try {
      for (size_t r = 0; r < ds.RecordCount(); ++r) fresh.push_back(read_row(ds, r));
    } catch (const std::exception& e) {
      GPlatLog().AddLog(llDebug, std::string(label) + " Err 1 - " + e.what());
      ok = false;
    }
    Guard g = Lock();
    items_.Assign(std::move(fresh));
    return ok;
  }

  KeyIndex<Item> by_sn_;
  KeyIndex<Item> by_posid_;
  KeyIndex<Item> by_token_;
};

}  // namespace brivel::cache
