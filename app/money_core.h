// The diner's money path over the caches: account binding, person lookup,
// the walk-in order of work mode 3, order query and payment confirmation,
// and the diner count of a meal. Each rule exists once here and returns an
// outcome; every route (gateway, device API, terminal link) maps the outcome
// to its own texts.
//
// Serialisation: binding and walk-in hold the stripes of the tag (and of the
// account for the one-tray rule); confirmation holds the order's stripe
// (MoneyLocks(), base/striped_locks.h), so two terminals binding one tray, or
// a confirmation retried while the first is still running, cannot both act.
// No stripe is held while the face-payment platform is asked.
//
// Ownership: nothing is owned; REQUIRES: what a MoneyContext names outlives
// the call. Thread safety: reentrant; the caches lock themselves.
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/currency.h"
#include "base/date_time.h"
#include "base/log.h"
#include "base/run_para.h"
#include "cache/order_actives.h"
#include "cache/order_details.h"
#include "cache/user_actives.h"
#include "platform/face_pay_port.h"

namespace brivel {
class TAppRunClass;
}
namespace brivel::cache {
class TRFIDs;
class Tt_s_tag_managers;
class Tt_s_user_bases;
class Tt_s_order_pays;
class TMeals;
class TDishes;
}  // namespace brivel::cache

namespace brivel::money {

struct MoneyContext {
  const TRunPara* para = nullptr;
  cache::TRFIDs* tags = nullptr;
  cache::Tt_s_tag_managers* managers = nullptr;
  cache::Tt_s_user_bases* user_bases = nullptr;
  cache::Tt_s_user_actives* user_actives = nullptr;
  cache::Tt_s_order_actives* order_actives = nullptr;
  cache::Tt_s_order_pays* order_pays = nullptr;
  cache::TMeals* meals = nullptr;
  cache::TDishes* dishes = nullptr;
  FacePayPort* plat = nullptr;  // nullptr: no platform; binding works as while offline
};

MoneyContext MoneyContextOf(TAppRunClass& ctx);

// CheckField: `sErr` = "缺少参数", then "缺少参数:a;b;" listing the names of
// `AList` absent from the object; false when `sJson` is no object or a name
// is missing. Values are not checked.
bool CheckField(const std::string& sJson, const std::vector<std::string>& AList, std::string& sErr);
bool CheckField(const boost::json::object& obj, const std::vector<std::string>& AList, std::string& sErr);

// A key that goes into tables and platform messages: at most `max_units`
// UTF-16 units, no control characters, no quotes or backslashes.
bool SafeKey(std::string_view text, size_t max_units = 50);

// "临客" and the last two characters of the order number.
std::string WalkInName(const std::string& orderid);

// ---- binding ----

enum class BindOutcome {
  kEmptyValue,
  kBadInput,  // a key too long or holding unsafe characters; `detail` names it
  kTagNotRegistered,
  kRepeated,
  kAccountHasTray,
  kOfflineWriteFailed,
  kOfflineUnknown,
  kNoPlatformAnswer,
  kPlatformReplyBad,  // `detail`: the CheckField text (or the bad member)
  kUpdateFailed,
  kInsertFailed,
  kAccountInvalid,
  kBalanceLow,  // `balance`: the account's
  kNoOrderNumber,
  kOrderInsertFailed,
  kBindingInsertFailed,
  kBound,
};

struct BindInput {
  std::string cid, tag, posid;
  int recognizemethod = 5;
  int16_t sex = 0;
  std::string mobile, iccode;
};

struct BindResult {
  BindOutcome outcome = BindOutcome::kEmptyValue;
  std::string detail;
  std::string orderid;  // repeated or bound; also the voided order of a late failure
  Currency balance;
};

// UsersBind's rules after the member check. `step` follows the work for the
// device route's exception line.
BindResult BindAccount(const MoneyContext& m, const BindInput& in, int& step);
bool BindSucceeded(BindOutcome o);
// The gateway's message and the device's subcode/submsg of an outcome.
std::string GatewayBindText(const BindResult& r, const BindInput& in, const Currency& min_balance);
std::pair<std::string, std::string> DeviceBindText(const BindResult& r, const BindInput& in,
                                                   const Currency& min_balance);

// ---- walk-in (work mode 3) ----

enum class WalkInFail { kNone, kNoOrderNumber, kOrderInsertFailed, kBindingInsertFailed };

struct WalkInResult {
  std::optional<cache::Tt_s_user_activeItem> binding;  // set on success
  bool opened = false;                                 // false: another request had just opened it
  WalkInFail fail = WalkInFail::kNone;
  std::string orderid;
};

// Opens a walk-in order for a registered tag nobody holds: order with the tag
// as account, the current meal, sums 0; then the binding with recognition
// method `recognizemethod` (4 over HTTP, 0 over the terminal link). Failures
// are logged at warning level in `log` with `label`; a binding that cannot be
// stored voids its order.
WalkInResult OpenWalkIn(cache::Tt_s_order_actives& orders, cache::Tt_s_user_actives& actives,
                        const cache::TMeals& meals, const std::string& tag, const std::string& posid,
                        int recognizemethod, std::string_view label, THSLog& log);

// Voids an order that never got its binding (sign 2, valid 0, sign_pay 2, sign_detail 2).
void VoidOrphanOrder(cache::Tt_s_order_actives& orders, const std::string& orderid);

// ---- person lookup ----

enum class PersonKind { kNobody = 0, kManager = 1, kPerson = 2 };

struct Person {
  PersonKind kind = PersonKind::kNobody;
  std::string name;
  int16_t sex = 0;
  Currency balance;
  Currency paying;  // the binding's order sum
  std::optional<cache::Tt_s_user_activeItem> binding;
};

// The first non-empty key of tag, cid, iccode decides (the query rules).
Person FindPerson(const MoneyContext& m, const std::string& tag, const std::string& cid, const std::string& iccode);
// The person of an active binding (name "" or the walk-in name without an
// account record when `walk_in_name`).
Person PersonOfBinding(const MoneyContext& m, const cache::Tt_s_user_activeItem& b, bool walk_in_name);

// ---- orders ----

// The order object; "record" (one object per line) when `lines` is given.
boost::json::object OrderObject(const cache::Tt_s_order_activeItem& o,
                                const std::vector<cache::Tt_s_order_detailItem>* lines, const cache::TDishes* dishes);
// The object of a failed gateway answer: empty texts, now as times, zeros.
boost::json::object ZeroOrderObject();

enum class OrderQueryOutcome { kEmptyTag, kNotActive, kOrderNotFound, kLinesFailed, kOk };
struct OrderQueryResult {
  OrderQueryOutcome outcome = OrderQueryOutcome::kEmptyTag;
  std::string orderid;
  boost::json::object order;
};
OrderQueryResult QueryOrder(const MoneyContext& m, const std::string& tag);

struct ConfirmInput {
  std::string orderid;
  int paymethod = 0;
  Currency paymoney;
  std::string tradeno;
  int platno = 0;
  int offline = 0;
  std::string paytime;  // "yyyy-mm-dd hh:nn:ss"; unreadable gives 2000-01-01
};

enum class ConfirmOutcome { kNegativeAmount, kNoBinding, kNoOrder, kPayInsertFailed, kOrderCloseFailed, kOk };
struct ConfirmResult {
  ConfirmOutcome outcome = ConfirmOutcome::kNoBinding;
  std::string logged;  // the line logged for the failure (the device's submsg)
  boost::json::object order;
};
// Confirmation with `label` in its log lines ("OrderConfirm" or the device label).
ConfirmResult ConfirmPayment(const MoneyContext& m, const ConfirmInput& in, std::string_view label);

// Orders of the current meal: all and still open. False when the count failed.
bool CountMealOrders(const MoneyContext& m, const std::string& meal_code, int& all, int& open);

}  // namespace brivel::money
