// TAuTh: the registry of API clients (T_B_Client) — back-office, cashier and
// control software that exchanges its client code for a token and then sends
// the token with every gateway request.
//
// A token is a random GUID text (upper-case hex, 8-4-4-4-12) drawn from
// OpenSSL's CSPRNG. It lives twelve calendar months from its issue or last
// refresh (FYXQ2); a client may get a new one only once per (re)creation of
// its code (FCreate) and only while the client itself is valid (FYXQ).
// Tokens are written to T_B_Client at issue, so a reload keeps them.
//
// Lookups by code and token are O(1) (first item in container order) and
// return copies.
//
// Thread safety: every operation may be called from any thread. Readers take
// the registry's lock only to find an item or to swap the list: a reload
// reads the table outside that lock and swaps the complete new list in, so a
// concurrent lookup sees the old list or the new one, never a half-built one.
// LoadFromDB, GetAUThToKen and UpdateItemToDB are serialised among
// themselves (a reload cannot lose a token issued while it reads the table).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "cache/item_list.h"
#include "cache/key_index.h"

namespace brivel::cache {

struct TAuthItem {
  int32_t FClientID = 0;
  std::string FClientCode;  // what the client presents as "app_auth_code"
  std::string FClientName;
  std::string FCharger;
  DateTime FYXQ;         // no new token after it
  std::string FToken;    // empty before the first issue
  DateTime FYXQ2;        // expiry of FToken
  DateTime FCreate;      // when the code was (re)created
  std::string FGroupId;  // "[1][2]": the terminal groups the client may see
};

// Results of GetAUThToKen.
inline constexpr int kAuthOk = 0;
inline constexpr int kAuthInvalid = 1;  // unknown code, not usable, or not written
inline constexpr int kAuthExpired = 2;  // client validity or token expired

// GetAUThToKen's aType.
inline constexpr int kAuthIssue = 0;
inline constexpr int kAuthRefresh = 1;

class TAuTh : public ItemList<TAuthItem> {
 public:
  TAuTh();

  // "select * from T_B_Client": replaces the list with the rows in result
  // order. A failed query or a row that cannot be read ("TAuTh.LoadFromDB
  // Err - <what>") keeps the old list and returns false.
  bool LoadFromDB();

  // The first client with exactly that code.
  std::optional<TAuthItem> LocateByCode(const std::string& Code) const;
  // The first client holding exactly that token; none for an empty token.
  // Expiry is not tested here (see TokenValid).
  std::optional<TAuthItem> LocateByToken(const std::string& Token) const;
  // Some client holds the token and its expiry (FYXQ2) is not before `now`.
  bool TokenValid(const std::string& Token, DateTime now) const;

  // aType kAuthIssue: issues a new token for `code` into `token`; kAuthRefresh:
  // extends the expiry of `token` (which must be the client's current one).
  // On kAuthOk `time` is the new expiry; otherwise `token` and `time` are
  // left as they were. A write that fails leaves the client as it was.
  int GetAUThToKen(const std::string& code, std::string& token, DateTime& time, int aType);

  // Appends the groups of the client holding `token` ("[A][B]" gives A, B)
  // to `List`; true when `List` then holds at least one entry. False for an
  // unknown token.
  bool GetGroupList(const std::string& token, std::vector<std::string>& List) const;

  // Stores `AItem` over the cached client with its code (if any) and writes
  // code, name, person in charge, validity, token, expiry and creation time
  // to the row of its FClientID.
  bool UpdateItemToDB(const TAuthItem& AItem);
  // A T_B_LOG row: event text, type ("3" issued, "4" refreshed), module
  // "httpPost" and the current time.
  bool insertOptoDB(const std::string& stype, const std::string& sevent);

 private:
  // Stores `AItem` over the cached client with its code (memory only).
  void StoreItem(const TAuthItem& AItem);
  // UpdateItemToDB without taking writers_.
  bool WriteItem(const TAuthItem& AItem);

  // Serialises the operations that change the list (held across their
  // database round trips; never taken by lookups).
  std::mutex writers_;
  KeyIndex<TAuthItem> by_code_;
  KeyIndex<TAuthItem> by_token_;
};

}  // namespace brivel::cache
