/*
 * Keeps the API client registry in memory, backed by T_B_Client, with a code index and a token
 * index attached to the item list. LoadFromDB reads the whole table outside the list lock and
 * swaps the rows in; lookups take the lock only to copy one item. GetAUThToKen issues or refreshes
 * a token on a copy of the client and stores it through WriteItem. If the UPDATE fails it puts the
 * earlier copy back, and on success it logs the event with the token masked. Each changing
 * operation holds writers_ across its database round trip.
 */
#include "cache/auth.h"

#include <exception>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/text.h"

namespace brivel::cache {
namespace {

constexpr std::string_view kSelect = "select * from T_B_Client";
constexpr std::string_view kUpdate =
    "Update T_B_Client SET [FClientCode]=?,[FClientName]=?,[FCharger]=?,[FYXQ]=?,[FToken]=?,[FYXQ2]=?,[FCreate]=?"
    " where [FClientID] = ? ";
constexpr std::string_view kInsertLog = "insert into T_B_LOG (FEvent,Ftype,FMOdule,Fdatetime) values(?,?,?,?)";
constexpr std::string_view kStamp = "yyyy-mm-dd hh:nn:ss.zzz";
constexpr int kTokenMonths = 12;

// A version 4 GUID, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; empty when the
// generator fails.
std::string NewClientToken() { return RandomUuid(UuidForm::kUpperGuid); }

// FGroupID in the table is read into FGroupId; every other field keeps its column name.
TAuthItem ReadClient(const db::DataSet& ds, size_t r) {
  TAuthItem a;
  a.FClientID = static_cast<int32_t>(ds.AsInteger(r, "FClientID"));
  a.FClientCode = ds.AsString(r, "FClientCode");
  a.FClientName = ds.AsString(r, "FClientName");
  a.FCharger = ds.AsString(r, "FCharger");
  a.FYXQ = ds.AsDateTime(r, "FYXQ");
  a.FToken = ds.AsString(r, "FToken");
  a.FYXQ2 = ds.AsDateTime(r, "FYXQ2");
  a.FCreate = ds.AsDateTime(r, "FCreate");
  a.FGroupId = ds.AsString(r, "FGroupID");
  return a;
}

}  // namespace

// The token index gets a predicate that is true for an empty key, the state of a client before its
// first issue.
TAuTh::TAuTh()
    : by_code_([](const TAuthItem& a) { return a.FClientCode; }),
      by_token_([](const TAuthItem& a) { return a.FToken; }, IndexOrder::kFirst,
                [](const std::string& k) { return k.empty(); }) {
  items_.Attach(&by_code_);
  items_.Attach(&by_token_);
}

bool TAuTh::LoadFromDB() {
  // writers_ is taken before the query, so a token written by GetAUThToKen cannot be overwritten
  // by a reload holding the older table.
  std::lock_guard<std::mutex> w(writers_);
  return LogFailure(GPlatLog(), llDebug, "TAuTh.LoadFromDB Err - ", [&] {
    db::DataSet ds;
    if (!db::GSQLConnPool().SQLQuery(kSelect, {}, ds, false)) {
      GPlatLog().AddLog(llDebug, std::string(kSelect) + " 查询失败");
      return false;
    }
    std::vector<TAuthItem> fresh;
    fresh.reserve(ds.RecordCount());
    for (size_t r = 0; r < ds.RecordCount(); ++r) fresh.push_back(ReadClient(ds, r));
    // The list lock is taken only for the swap, after every row is read, so a row that throws
    // leaves the old list in place.
    Guard g = Lock();
    items_.Assign(std::move(fresh));
    return true;
  });
}

std::optional<TAuthItem> TAuTh::LocateByCode(const std::string& Code) const {
  Guard g = Lock();
  return items_.CopyAt(by_code_.FindFirst(Code));
}

std::optional<TAuthItem> TAuTh::LocateByToken(const std::string& Token) const {
  if (Token.empty()) return std::nullopt;
  Guard g = Lock();
  return items_.CopyAt(by_token_.FindFirst(Token));
}

// A `now` equal to FYXQ2 still counts as valid.
bool TAuTh::TokenValid(const std::string& Token, DateTime now) const {
  const auto client = LocateByToken(Token);
  return client && now <= client->FYXQ2;
}

int TAuTh::GetAUThToKen(const std::string& code, std::string& token, DateTime& time, int aType) {
  std::lock_guard<std::mutex> w(writers_);
  auto client = LocateByCode(code);
  if (!client) return kAuthInvalid;
  const DateTime now = Clock().Now();
  // FYXQ2 minus twelve months gives the time of the last issue or refresh. For example, expiry
  // 2027-12-09 11:30 gives 2026-12-09 11:30. A client with no token reads FYXQ2 as the zero
  // date-time.
  const DateTime last_issue = client->FYXQ2.AddMonths(-kTokenMonths);
  const TAuthItem before = *client;
  std::string event;
  if (aType == kAuthIssue) {
    // One token per (re)creation of the code: the administrator re-creates
    // the code to let a client that lost its token have another.
    if (client->FCreate < last_issue && !client->FToken.empty()) return kAuthInvalid;
    // The client's own validity (FYXQ) is checked only when issuing, never on refresh.
    if (now > client->FYXQ) return kAuthExpired;
    std::string fresh = NewClientToken();
    if (fresh.empty()) return kAuthInvalid;
    client->FToken = fresh;
    client->FYXQ2 = now.AddMonths(kTokenMonths);
    // WriteItem stores the changed client in memory before the UPDATE, so on failure the saved
    // copy must be stored back.
    if (!WriteItem(*client)) {
      // The client never receives this token: keep the registry as the table is.
      StoreItem(before);
      return kAuthInvalid;
    }
    token = fresh;
    // The log table is readable by more people than the token table: no bearer token in clear.
    event = "GetNewToken- Code: " + code + " Token : " + MaskKey(fresh) + " ";
    insertOptoDB("3", event);
  } else if (aType == kAuthRefresh) {
    // The presented token must equal the current one exactly, case included.
    if (token.empty() || token != client->FToken) return kAuthInvalid;
    // A code re-created after the issue makes the old token unrefreshable.
    if (client->FCreate > last_issue) return kAuthInvalid;
    if (now > client->FYXQ2) return kAuthExpired;
    client->FYXQ2 = now.AddMonths(kTokenMonths);
    if (!WriteItem(*client)) {
      StoreItem(before);
      return kAuthInvalid;
    }
    event = "UpdateToken- Code: " + code + " Token : " + MaskKey(token) + " ";
    insertOptoDB("4", event);
  } else {
    return kAuthInvalid;
  }
  // `time` is written only on success; on refresh the token itself is unchanged.
  time = client->FYXQ2;
  return kAuthOk;
}

bool TAuTh::GetGroupList(const std::string& token, std::vector<std::string>& List) const {
  const auto client = LocateByToken(token);
  if (!client) return false;
  const std::string& text = client->FGroupId;
  // Texts shorter than three UTF-16 units, such as "" or "[]", hold no group and are skipped.
  if (Utf16Length(text) > 2) {
    size_t from = 0;
    for (;;) {
      const size_t open = text.find('[', from);
      if (open == std::string::npos) break;
      // The ']' is searched from `from`, not from the '['. In "][A]" it lands before the '[' and
      // stops the scan; "[]" stops it too, because close is open + 1.
      const size_t close = text.find(']', from);
      if (close == std::string::npos || close < open + 2) break;
      List.push_back(text.substr(open + 1, close - open - 1));
      from = close + 1;
    }
  }
  // Entries already in List also count toward the result.
  return !List.empty();
}

bool TAuTh::UpdateItemToDB(const TAuthItem& AItem) {
  std::lock_guard<std::mutex> w(writers_);
  return WriteItem(AItem);
}

void TAuTh::StoreItem(const TAuthItem& AItem) {
  Guard g = Lock();
  // A code that is not cached stores nothing.
  if (const auto pos = by_code_.FindFirst(AItem.FClientCode)) items_.Replace(*pos, AItem);
}

bool TAuTh::WriteItem(const TAuthItem& AItem) {
  StoreItem(AItem);
  // The parameters follow the markers in kUpdate, with FClientID last for the WHERE. FGroupId is
  // not written.
  return Exec(kUpdate, {AItem.FClientCode, AItem.FClientName, AItem.FCharger, AItem.FYXQ.Format(kStamp), AItem.FToken,
                        AItem.FYXQ2.Format(kStamp), AItem.FCreate.Format(kStamp), AItem.FClientID});
}

bool TAuTh::insertOptoDB(const std::string& stype, const std::string& sevent) {
  return Exec(kInsertLog, {sevent, stype, "httpPost", Clock().Now().Format(kStamp)});
}

}  // namespace brivel::cache
