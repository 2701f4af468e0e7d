/*
 * Client for the face-payment platform. It sends signed JSON messages for account checks,
 * heartbeats and charges, and batch uploads that the caller repeats. Offline payments are claimed
 * row by row, charged under their order number and completed in the database. When that completion
 * fails after a successful charge, the answer goes to a file spool, and the next batch completes
 * the row from it instead of charging again. Order lines and sales rows are reported to the
 * order-water endpoint with their platform trade numbers. Tag-class bindings are pulled from the
 * platform, and tag classes are pushed to it. Every request goes through the shared TConnLink, and
 * every batch method sets bHaveOtherRecord when more rows may be waiting.
 */
#include "payment/face_plat.h"

#include <boost/json.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/text.h"
#include "cache/dishes.h"
#include "base/json_text.h"
#include "cache/meals.h"
#include "cache/order_actives.h"
#include "cache/order_details.h"
#include "cache/order_pays.h"
#include "cache/sale_records.h"
#include "cache/tag_classes.h"
#include "cache/user_bases.h"

namespace brivel {
namespace json = boost::json;
using brivel::JsonMember;
using brivel::JsonNumber;
using brivel::JsonValueText;
using brivel::ParseJson;

namespace {

// Rows loaded per batch. A batch that comes back full, or one cut short by stop, tells the caller
// through bHaveOtherRecord to run again.
constexpr int kBatchRows = 20;
// Upper bound on face payments read for one order. Only exactly one is usable, so two already mean
// refusal.
constexpr int kChainPayments = 10;
constexpr const char* kOrderWaterPath = "/order-service/cardApi/receCtOrderWater";
// Placeholders a charge's outputs hold until an answer with a valid balance replaces them.
constexpr const char* kNoTradeNo = "Error";
constexpr const char* kNoTime = "2000-01-01 00:00:00";

THSLog& Log() { return GPlatLog(); }

std::string Num(int64_t v) { return std::to_string(v); }

// An integer member as the system reads it: a JSON integer, or a string of
// digits ("0000" is 0); nullopt for anything else.
std::optional<int64_t> IntOf(const json::value* v) {
  // Examples: 42 or 42.0 give 42; 42.5 gives nullopt; " 0042 " gives 42 after trimming; "-7" gives
  // -7; "+", "12a" and "" give nullopt.
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->as_uint64());
  if (v->is_double()) {
    const double d = v->as_double();
    // The 9e15 bound keeps doubles below 2^53, where every whole value is exact.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
    return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  const std::string t = Trim(std::string(v->as_string()));
  // At most 18 characters, a sign included, always fits in int64, so stoll cannot overflow.
  if (t.empty() || t.size() > 18) return std::nullopt;
  size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  }
  return std::stoll(t);
}

// Money from an answer: a number (or numeric string) that fits a Currency,
// rounded to four decimals; nullopt otherwise.
std::optional<Currency> MoneyOf(const json::value* v) {
  if (!v) return std::nullopt;
  const std::optional<double> d = JsonNumber(*v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  // A finite number can still fail here when Currency::TryFromDouble cannot hold it.
  return Currency::TryFromDouble(*d);
}

// The answer as it may be logged: identity numbers masked.
void MaskIdentities(json::value& v) {
  if (v.is_object()) {
    for (auto& member : v.as_object()) {
      // Any string member whose key is cert_no in any letter case is masked at any depth. A
      // cert_no holding an object or array is searched further.
      if (member.value().is_string() && EqualsIgnoreCase(member.key(), "cert_no")) {
        member.value() = MaskKey(std::string(member.value().as_string()));
      } else {
        MaskIdentities(member.value());
      }
    }
  } else if (v.is_array()) {
    for (json::value& e : v.as_array()) MaskIdentities(e);
  }
}

std::string AnswerForLog(const std::string& answer) {
  // Text that never mentions cert_no is logged as is. Text that mentions it but does not parse is
  // replaced by its byte count, so the raw number never reaches the log.
  if (!ContainsIgnoreCase(answer, "cert_no")) return answer;
  std::optional<json::value> v = ParseJson(Trim(answer));
  if (!v) return "(" + Num(static_cast<int64_t>(answer.size())) + " bytes, not JSON, withheld: it names cert_no)";
  MaskIdentities(*v);
  return WriteJson(*v);
}

// The cid as a log line may show it (it was refused: it may hold anything).
std::string CidForLog(std::string_view cid) {
  std::string out;
  // Goes through AppendJsonString instead of plain concatenation, because a refused cid may hold
  // control bytes or quotes.
  AppendJsonString(out, cid);
  return out;
}

int64_t ToInt(std::string_view text, int64_t fallback) {
  // The text becomes a JSON string, so it takes IntOf's string rules: ToInt("15", 0) is 15,
  // ToInt("abc", 0) is 0.
  const json::value v(Trim(text));
  return IntOf(&v).value_or(fallback);
}

}  // namespace

bool IsSafeCid(std::string_view cid) {
  // Refuses an empty cid, any control byte below 0x20, DEL and both quote marks. Bytes at or above
  // 0x80, as in UTF-8 text, pass.
  if (cid.empty()) return false;
  for (char c : cid) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '"' || c == '\'') return false;
  }
  return true;
}

// Fields are joined in the order given, as name=value pairs with '&' between them: {actionStr,
// heart_beat}, {version, 1.0} sign as "actionStr=heart_beat&version=1.0". The mac is the MD5 hex
// of that text after conversion to ANSI, so reordering fields changes the mac. A repeated name
// appears twice in the signed text but only once, with its last value, in the body.
FaceMessageText BuildFaceMessage(const std::vector<std::pair<std::string, std::string>>& fields) {
  FaceMessageText m;
  json::object body;
  for (const auto& [name, value] : fields) {
    if (!m.sign.empty()) m.sign += '&';
    m.sign += name + "=" + value;
    body[name] = value;
  }
  m.mac = Md5Hex(Utf8ToAnsi(m.sign), false);
  body["mac"] = m.mac;
  m.body = WriteJson(body);
  return m;
}

// ---------------------------------------------------------------------------
// Charge answers whose payment row could not be written, by payment number.

struct SpooledCharge {
  std::string payid;
  std::string trade_no;
  std::string time;
  Currency balance;
  std::string msg;
};

// Keeps charge answers in memory by payment id and mirrors them to a file, one JSON object per
// line, rewritten whole on every change. An empty path keeps them in memory only. Every public
// method takes mu_, and Save runs under that same lock.
class ChargeSpool {
 public:
  explicit ChargeSpool(std::filesystem::path file) : file_(std::move(file)) { Load(); }

  void Put(const SpooledCharge& c) {
    std::lock_guard lock(mu_);
    // A second answer for the same payment replaces the first.
    entries_[c.payid] = c;
    Save();
  }
  void Remove(const std::string& payid) {
    std::lock_guard lock(mu_);
    // The file is rewritten only when an entry was actually removed.
    if (entries_.erase(payid) > 0) Save();
  }
  bool Has(const std::string& payid) const {
    std::lock_guard lock(mu_);
    return entries_.count(payid) > 0;
  }
  // Returns copies, so the caller can iterate while calling Remove, which takes the lock again.
  std::vector<SpooledCharge> All() const {
    std::lock_guard lock(mu_);
    std::vector<SpooledCharge> out;
    for (const auto& [id, c] : entries_) out.push_back(c);
    return out;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  void Load() {
    // A missing or unreadable file gives an empty spool.
    if (file_.empty()) return;
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
      const std::optional<json::value> v = ParseJson(line);
      // Unparsable lines and entries without a payid are skipped. A later line for the same payid
      // overwrites an earlier one.
      if (!v || !v->is_object()) continue;
      SpooledCharge c;
      c.payid = brivel::JsonMemberText(*v, "payid");
      c.trade_no = brivel::JsonMemberText(*v, "tradeNo");
      c.time = brivel::JsonMemberText(*v, "time");
      // The balance is stored as Currency's raw integer in text; unreadable text gives 0.
      c.balance = Currency::FromRaw(ToInt(brivel::JsonMemberText(*v, "balanceRaw"), 0));
      c.msg = brivel::JsonMemberText(*v, "msg");
      if (!c.payid.empty()) entries_[c.payid] = c;
    }
  }

  // Written whole to a new file that then replaces the old one, so a crash
  // leaves either the old or the new list.
  void Save() {
    if (file_.empty()) return;
    std::error_code ec;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    const std::filesystem::path tmp = file_.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      for (const auto& [id, c] : entries_) {
        json::object o;
        o["payid"] = c.payid;
        o["tradeNo"] = c.trade_no;
        o["time"] = c.time;
        // Written as text, so it reads back through ToInt's string rules.
        o["balanceRaw"] = Num(c.balance.raw());
        o["msg"] = c.msg;
        out << WriteJson(o) << '\n';
      }
      out.flush();
      // On a failed write the old file stays and the in-memory list still holds the change. The
      // next successful Save writes it.
      if (!out) {
        Log().AddLog(llError, "[ChargeSpool] 写入失败 - " + tmp.string());
        return;
      }
    }
    // The rename replaces the old file in one step; a failure is only logged.
    std::filesystem::rename(tmp, file_, ec);
    if (ec) Log().AddLog(llError, "[ChargeSpool] 写入失败 - " + file_.string() + " " + ec.message());
  }

  const std::filesystem::path file_;
  mutable std::mutex mu_;
  std::map<std::string, SpooledCharge> entries_;  // guarded by mu_
};

// ---------------------------------------------------------------------------

TZorelFacePlat::TZorelFacePlat(TConnLink& link, FacePlatConfig config, FacePlatCaches caches)
    : link_(link),
      config_(std::move(config)),
      caches_(caches),
      spool_(std::make_unique<ChargeSpool>(config_.charge_spool_file)) {}

TZorelFacePlat::~TZorelFacePlat() = default;

// Number of charges waiting in the spool.
size_t TZorelFacePlat::SpooledCharges() const { return spool_->Size(); }

std::string TZorelFacePlat::ApiBase() const {
  // A stand-alone system talks to the platform's /insideApi/. Otherwise requests go through the
  // prepose server's /prepose/api/.
  return config_.AAloneSystem ? config_.sUrl_Plat + "/insideApi/" : config_.sUrl_Prepose + "/prepose/api/";
}

bool TZorelFacePlat::SendPost(const std::string& url, const std::string& body, std::string& sOut) {
  // Returns whether the link delivered. The answer is whatever the link put in sOut; link errors
  // are logged as warnings, and exceptions are caught and return false.
  sOut.clear();
  try {
    std::string err;
    if (link_.SendInfo_Post(url, std::vector<std::string>{body}, sOut, err)) return true;
    Log().AddLog(llWarning, err);
    return false;
  } catch (const std::exception& e) {
    Log().AddLog(llError, std::string("[SendPost] 异常: ") + e.what());
    return false;
  }
}

// The result says whether the request went out, not whether the user is valid. sOut holds the
// compacted data object only when the code is 200, data is present and any cardMoney is a usable
// amount. A cid refused by IsSafeCid sends nothing and returns false.
bool TZorelFacePlat::CheckUser(const std::string& _cid, std::string& sOut) {
  sOut.clear();
  try {
    if (!IsSafeCid(_cid)) {
      Log().AddLog(llWarning, "[CheckUser] 拒绝: cid 为空或含有控制字符/引号 - " + CidForLog(_cid));
      return false;
    }
    const std::string url = ApiBase() + "getCustomerInfo?cid=" + UrlEncodeText(_cid);
    Log().AddLog(llDebug, "[CheckUser] 请求: " + url);
    std::string answer;
    const bool sent = SendPost(url, std::string(), answer);
    Log().AddLog(llDebug, "[CheckUser] 返回: " + AnswerForLog(answer));
    const std::optional<json::value> v = ParseJson(Trim(answer));
    // IntOf accepts 200 as a number or as the string "200". A missing or other code leaves sOut
    // empty.
    if (!v || IntOf(JsonMember(*v, "code")) != 200) return sent;
    const json::value* data = JsonMember(*v, "data");
    if (!data) return sent;
    // A balance the service cannot hold is no balance: never a silent 0.
    if (const json::value* money = JsonMember(*data, "cardMoney"); money && !MoneyOf(money)) {
      Log().AddLog(llError, "[CheckUser] 应答无效: cardMoney 不是有效金额 - " + JsonValueText(*money));
      return sent;
    }
    // A cardMoney that is absent passes; only a present but invalid one is refused above.
    sOut = CompactText(JsonValueText(*data));
    return sent;
  } catch (const std::exception& e) {
    sOut.clear();
    Log().AddLog(llError, std::string("[CheckUser] 异常: ") + e.what());
    return false;
  }
}

// Returns the answer's resultCode, or -1 when the answer is not JSON, the code is missing or
// sending threw. A failed send gives an empty answer, which ends in -1. sOut holds the raw answer
// only when it parsed.
int TZorelFacePlat::Heart_Beat(std::string& sOut) {
  sOut.clear();
  try {
    const FaceMessageText m =
        BuildFaceMessage({{"actionStr", "heart_beat"}, {"serialNo", config_.sSerialNo}, {"version", "1.0"}});
    const std::string url = config_.AAloneSystem ? config_.sUrl_Plat + "/insideApi/heartBeat"
                                                 : config_.sUrl_Prepose + "/prepose/api/message";
    Log().AddLog(llDebug, "[Heart_Beat] 请求: " + m.body);
    std::string answer;
    SendPost(url, m.body, answer);
    Log().AddLog(llDebug, "[Heart_Beat] 返回: " + answer);
    const std::optional<json::value> v = ParseJson(Trim(answer));
    if (!v) return -1;
    sOut = answer;
    return static_cast<int>(IntOf(JsonMember(*v, "resultCode")).value_or(-1));
  } catch (const std::exception& e) {
    sOut = e.what();
    Log().AddLog(llError, std::string("[Heart_Beat] 异常: ") + e.what());
    return -1;
  }
}

int TZorelFacePlat::Arc_AgreementPay(const std::string& _cid, const std::string& _amount,
                                     const std::string& _termTradeNo, const std::string& _discount,
                                     const std::string& _oriPay, bool bLine, DateTime payTime, Currency& _balance,
                                     std::string& _tradeNo, std::string& _time, std::string& _sErr) {
  // Outputs are reset first, so every early return leaves the placeholders and a zero balance.
  _balance = Currency();
  _tradeNo = kNoTradeNo;
  _time = kNoTime;
  _sErr.clear();
  try {
    // A refused cid sends nothing and returns -1.
    if (!IsSafeCid(_cid)) {
      _sErr = "cid 为空或含有控制字符/引号";
      Log().AddLog(llError, "[Arc_AgreementPay] 拒绝: " + _sErr + " - " + CidForLog(_cid) + " termTradeNo " +
                                CidForLog(_termTradeNo));
      return -1;
    }
    // The fields are listed in the order the signature is built from. bLine true sends tradeType
    // "0", false sends "1".
    const FaceMessageText m = BuildFaceMessage({{"actionStr", "agreement_pay"},
                                                {"cid", _cid},
                                                {"amount", _amount},
                                                {"discount", _discount},
                                                {"payType", "4"},
                                                {"picture", "-"},
                                                {"preMoney", _oriPay},
                                                {"score", "90"},
                                                {"serialNo", config_.sSerialNo},
                                                {"termTradeNo", _termTradeNo},
                                                {"tradeTime", payTime.Format("yyyy-mm-dd hh:nn:ss")},
                                                {"tradeType", bLine ? "0" : "1"},
                                                {"type", "2"},
                                                {"uid", "-"}});
    Log().AddLog(llAlert, "[Arc_AgreementPay] 请求: " + m.body);
    std::string answer;
    SendPost(ApiBase() + "message", m.body, answer);
    Log().AddLog(llAlert, "[Arc_AgreementPay] 返回: " + answer);
    const std::optional<json::value> v = ParseJson(Trim(answer));
    if (!v || !v->is_object()) {
      // An empty answer, which includes a failed send, is told apart from an answer that is not
      // JSON.
      _sErr = answer.empty() ? "no answer" : "answer is not JSON";
      return -1;
    }
    const int result = static_cast<int>(IntOf(JsonMember(*v, "resultCode")).value_or(-1));
    _sErr = brivel::JsonMemberText(*v, "resultMsg");
    // For example, resultCode "0" gives -1 below, "1001" returns 1001 as it stands, and a missing
    // code returns -1.
    if (brivel::JsonMemberText(*v, "resultCode") != "0000") {
      // Only "0000" says charged; another spelling of 0 is not taken as it.
      return result == 0 ? -1 : result;
    }
    // Only a "0000" answer reaches here. The account balance it reports is read from localSubsidy.
    const std::optional<Currency> balance = MoneyOf(JsonMember(*v, "localSubsidy"));
    if (!balance) {
      // Charged, but the answer cannot be kept as it stands: the outcome is
      // treated as unknown, and the retry repeats this trade number.
      _sErr = "localSubsidy 无效: " + brivel::JsonMemberText(*v, "localSubsidy", "(缺失)");
      Log().AddLog(llError, "[Arc_AgreementPay] 应答无效 - termTradeNo " + _termTradeNo + " " + _sErr);
      return -1;
    }
    // Trade number and time are copied only after the balance checks out, so a -1 return never
    // carries a real trade number.
    _tradeNo = brivel::JsonMemberText(*v, "tradeNo");
    _time = brivel::JsonMemberText(*v, "time");
    _balance = *balance;
    return result;
  } catch (const std::exception& e) {
    _sErr = e.what();
    Log().AddLog(llError, std::string("[Arc_AgreementPay] 异常: ") + e.what());
    return -1;
  }
}

// ---------------------------------------------------------------------------
// Offline payments

bool TZorelFacePlat::CompleteCharge(const cache::Tt_s_order_payItem& pay, const std::string& trade_no,
                                    const std::string& time, Currency balance, const std::string& msg) {
  // Builds the completed row: paid equals consumed, so nothing is owed back. It is marked done,
  // stamped with the platform's time (or now when that does not parse), and carries the trade
  // number and message. Returns false only when the payment row cannot be written. A failed order
  // flag or balance update is logged, and the charge still counts as completed.
  cache::Tt_s_order_payItem done = pay;
  done.fmoneypaid = done.fmoneycons;
  done.fmoneyback = std::max(Currency(), done.fmoneycons - done.fmoneypaid);
  done.fupload = kPayDone;
  done.fuptime = DateTime::Parse(time).value_or(Clock().Now());
  done.frecno = trade_no;
  done.fremarks = msg;
  if (!caches_.pays->AlReadySubmitted(done)) return false;
  // Sets the order's flag to 0 through UpdateSign; a failure is logged and does not undo the
  // completed payment.
  if (!caches_.orders->UpdateSign(done.forderid, 0)) {
    Log().AddLog(llError, "脱机流水[" + done.fpayid + "]更新 t_s_order_active 中 sign_pay 出错");
  }
  // The user's stored balance is replaced by the balance the platform returned for this charge.
  std::optional<cache::Tt_s_user_baseItem> user = caches_.users->LocateByREQ(0, done.fuserid);
  bool saved = false;
  if (user) {
    user->fbalance = balance;
    saved = caches_.users->UpdateToDB(*user);
  }
  if (!saved) {
    Log().AddLog(llHint, "TTransThread 更新账户余额失败 - cid[" + done.fuserid + "] orderid[" + done.forderid + "] ");
  }
  return true;
}

void TZorelFacePlat::CompleteSpooledCharges() {
  // For each spooled answer, the row is read again by payment id. A failed read keeps the entry
  // for the next batch. A row that is gone or already done drops the entry. A completion that
  // fails keeps it for another try.
  for (const SpooledCharge& c : spool_->All()) {
    cache::Tt_s_order_pays one;
    if (!one.LoadFromDB(" where payid = ? ", 1, {c.payid})) continue;  // the database is still away
    const std::optional<cache::Tt_s_order_payItem> pay = one.Items(0);
    if (!pay || pay->fupload == kPayDone) {
      spool_->Remove(c.payid);  // gone, or completed by someone else
      continue;
    }
    if (CompleteCharge(*pay, c.trade_no, c.time, c.balance, c.msg)) {
      Log().AddLog(llMessage, "脱机流水[" + c.payid + "]已由保留的扣费应答补记 - tradeNo " + c.trade_no);
      spool_->Remove(c.payid);
    }
  }
}

// CompleteSpooledCharges runs first, so rows charged earlier are finished before this batch
// decides what to charge. Returns false only when the batch cannot be loaded or an exception
// escapes. Failures on single rows are logged and skipped.
bool TZorelFacePlat::SendUploadFlow(bool& bHaveOtherRecord, const StopCheck& stop) {
  bHaveOtherRecord = false;
  try {
    CompleteSpooledCharges();
    const DateTime now = Clock().Now();
    // Claims stamped before this moment count as abandoned. With charge_claim_ms of 120000 at
    // 12:00:00, a claim from 11:57:59 is taken again and one from 11:58:30 is not.
    const DateTime stale_before = now.AddMs(-config_.charge_claim_ms);
    cache::Tt_s_order_pays batch;
    // A claim older than the longest request belongs to a charger that is gone.
    if (!batch.LoadFromDB(" where paymenttype = 98 and (upload = 0 or (upload = 3 and uptime < ?)) "
                          "order by upcount, payid ",
                          kBatchRows, {stale_before})) {
      Log().AddLog(llMessage, "脱机流水载入出现问题");
      return false;
    }
    const std::vector<cache::Tt_s_order_payItem> pays = batch.Snapshot();
    bHaveOtherRecord = pays.size() >= static_cast<size_t>(kBatchRows);
    Log().AddLog(llDebug, "Vimora行脱机流水待处理数: " + Num(static_cast<int64_t>(pays.size())));
    int succ = 0;
    for (const cache::Tt_s_order_payItem& pay : pays) {
      if (stop && stop()) {
        bHaveOtherRecord = true;
        break;
      }
      // A spooled row is already charged. Claiming and charging it again would bill the user
      // twice.
      if (spool_->Has(pay.fpayid)) continue;  // charged; its row is completed from the spool
      // BeginCharge claims the row with the same staleness cut-off. When it returns false the row
      // is skipped for this batch.
      if (!caches_.pays->BeginCharge(pay.fpayid, Clock().Now(), stale_before)) continue;
      Currency balance;
      std::string trade_no, time, msg;
      const std::string amount = pay.fmoneycons.Format2();
      // An offline trade uses the order id as its trade number, so a retry after an unknown
      // outcome repeats the same number.
      const int result = Arc_AgreementPay(pay.fuserid, amount, pay.forderid, "10.00", amount, false, pay.fpaytime,
                                          balance, trade_no, time, msg);
      // Any non-zero result, including -1 for an unknown outcome, releases the claim with the code
      // and message so the row can be tried again.
      if (result != 0) {
        if (!caches_.pays->ReleaseCharge(pay.fpayid, "code:" + Num(result) + " msg:" + msg)) {
          Log().AddLog(llError, "脱机流水[" + pay.fpayid + "]上传错误 - 更新次数错误");
        }
        Log().AddLog(llError, "脱机流水[" + pay.fpayid + "]上传出现错误: [" + Num(result) + "-" + msg + "]");
        continue;
      }
      if (CompleteCharge(pay, trade_no, time, balance, msg)) {
        ++succ;
        continue;
      }
      Log().AddLog(llError, "脱机流水[" + pay.fpayid + "]更新数据库状态出错...");
      // Charged: the row stays claimed, and the answer is kept so that the
      // next batch completes it instead of charging again.
      spool_->Put({pay.fpayid, trade_no, time, balance, msg});
    }
    // succ counts only rows completed in this batch, not rows completed from the spool.
    Log().AddLog(llMessage, "Vimora行脱机流水数: succ " + Num(succ) + "/all " + Num(static_cast<int64_t>(pays.size())));
    return true;
  } catch (const std::exception& e) {
    Log().AddLog(llError, std::string("TZorelFacePlat.SendUploadFlow 错误 - ") + e.what() + " ");
    return false;
  }
}

// ---------------------------------------------------------------------------
// Order lines of t_s_order_active

namespace {

// One line of the order-water items array. Quantities and prices are sent as JSON numbers.
json::object LineItem(const std::string& itemid, double num, double price, double total, const std::string& dininerid,
                      const std::string& date) {
  json::object o;
  o["itemid"] = itemid;
  o["num"] = num;
  o["price"] = price;
  o["totalprice"] = total;
  o["dininerid"] = dininerid;
  o["dininerDate"] = date;
  return o;
}

// The order header shared by both order-water uploads. uuid is the platform trade, thirdtransno
// the local order number.
json::object OrderPart(const std::string& uuid, const std::string& third, double goodsnum, double total,
                       const std::string& device) {
  json::object o;
  o["uuid"] = uuid;
  o["thirdtransno"] = third;
  o["goodsnum"] = goodsnum;
  o["totalAmount"] = total;
  o["deviceId"] = device;
  return o;
}

// The face payments of an order; nullopt when they cannot be read.
std::optional<std::vector<cache::Tt_s_order_payItem>> FacePayments(const std::string& orderid) {
  // A failed read gives nullopt, which callers skip until the next batch; an empty list is a valid
  // answer.
  cache::Tt_s_order_pays pays;
  if (!pays.LoadFromDB(" where paymenttype = 98 and orderid = ? ", kChainPayments, {orderid})) return std::nullopt;
  return pays.Snapshot();
}

}  // namespace

// Reports paid orders whose lines are not yet reported, one order-water request per order. Orders
// that cannot be reported are marked right away. Refused orders are stamped with the platform's
// message and marked once they reach kMaxDetailRefusals. Read or send failures leave the order
// untouched for the next batch.
bool TZorelFacePlat::SendUploadDetail(bool& bHaveOtherRecord, const StopCheck& stop) {
  bHaveOtherRecord = false;
  int found = 0, accepted = 0;
  try {
    cache::Tt_s_order_actives batch;
    // Orders refused most often come last, and of equal ones the least
    // recently tried first (never tried: no time, first), so orders that the
    // platform keeps refusing or that wait for their charge cannot hold back
    // the rest.
    if (!batch.LoadFromDB(" where sign = 1 and valid = 1 and sign_pay = 1 and sign_detail = 0 order by "
                          "isnull((select max(d.upcount) from t_s_order_detail d where d.orderid = "
                          "t_s_order_active.orderid), 0), (select max(d.uptime) from t_s_order_detail d where "
                          "d.orderid = t_s_order_active.orderid), orderid ",
                          kBatchRows)) {
      return false;
    }
    const std::vector<cache::Tt_s_order_activeItem> orders = batch.Snapshot();
    bHaveOtherRecord = orders.size() >= static_cast<size_t>(kBatchRows);
    // Logs the reason and marks the order's details as not reportable; a failed mark is logged
    // too.
    const auto unreportable = [&](const std::string& orderid, const std::string& why) {
      Log().AddLog(llWarning, "明细流水[" + orderid + "]不可上报 - " + why);
      if (!caches_.orders->SetDetailUnreportable(orderid, "not reportable: " + why)) {
        Log().AddLog(llError, "明细流水[" + orderid + "]更新 sign_detail 出错");
      }
    };
    for (const cache::Tt_s_order_activeItem& order : orders) {
      if (stop && stop()) {
        bHaveOtherRecord = true;
        break;
      }
      const std::string date = order.fcreatetime.Format("yyyy-mm-dd");
      std::vector<std::string> parts;
      // The meal id must split into exactly two parts, and the second is sent as dininerid: "L_3"
      // gives "3". "L3" or "L_3_x" is unreportable.
      SplitByText(order.fmealid, "_", &parts);
      if (parts.size() != 2) {
        unreportable(order.forderid, "meal code without '_' [" + order.fmealid + "]");
        continue;
      }
      const std::string dininerid = parts[1];
      cache::Tt_s_order_details lines;
      if (!lines.LoadFromDB(" where orderid = ? ", {order.forderid})) continue;
      const std::vector<cache::Tt_s_order_detailItem> items = lines.Snapshot();
      // An order with no lines is flagged with UpdateSign(…, 1) and left out of the reports.
      if (items.empty()) {
        caches_.orders->UpdateSign(order.forderid, 1);
        continue;
      }
      // Counts lines of every order that got this far, including those later skipped or refused.
      found += static_cast<int>(items.size());

      // The uuid is the platform's trade of the order's face payment, or of
      // the order it was merged into.
      const std::optional<std::vector<cache::Tt_s_order_payItem>> pays = FacePayments(order.forderid);
      if (!pays) continue;
      if (pays->size() != 1) {
        unreportable(order.forderid, Num(static_cast<int64_t>(pays->size())) + " face payments");
        continue;
      }
      std::string uuid;
      const cache::Tt_s_order_payItem& pay = pays->front();
      // A done payment gives its own trade number. A merged payment names the order it joined, and
      // that order's one payment gives the uuid: its trade number when done, or the joined order's
      // number when it too is merged. Any other state clears the uuid. Only one level of merging
      // is followed.
      if (pay.fupload == kPayDone) {
        uuid = pay.frecno;
      } else if (pay.fupload == kPayMerged) {
        uuid = pay.frecno;
        const std::optional<std::vector<cache::Tt_s_order_payItem>> first = FacePayments(pay.frecno);
        if (!first) continue;
        if (first->size() != 1) {
          unreportable(order.forderid, "merged into [" + pay.frecno + "] with " +
                                           Num(static_cast<int64_t>(first->size())) + " face payments");
          continue;
        }
        if (first->front().fupload == kPayDone) {
          uuid = first->front().frecno;
        } else if (first->front().fupload != kPayMerged) {
          uuid.clear();
        }
      }
      if (uuid.empty()) {
        // Not charged yet: stamped (not counted as a refusal) so that it
        // yields its place to orders not tried since.
        lines.Upload(order.forderid, 0, "waiting for the payment's charge", false);
        continue;
      }

      json::array arr;
      double goodsnum = 0;
      for (const cache::Tt_s_order_detailItem& l : items) {
        // goodsnum sums the line quantities: lines of 1.5 and 2 give 3.5.
        arr.push_back(LineItem(l.fuuid, l.famount, l.funitprice.ToDouble(), l.fmoneysum.ToDouble(), dininerid, date));
        goodsnum += l.famount;
      }
      json::object body;
      body["items"] = std::move(arr);
      body["custId"] = order.fcid;
      body["deviceId"] = config_.sSerialNo;
      body["order"] = OrderPart(uuid, order.forderid, goodsnum, order.fmoneysum.ToDouble(), config_.sSerialNo);
      const std::string text = WriteJson(body);

      Log().AddLog(llDebug, "receCtOrderWater body - " + text);
      std::string answer, err;
      // A failed send stamps nothing, so the order comes again in a later batch.
      if (!link_.SendInfo_Post(config_.sUrl_Plat + kOrderWaterPath, std::vector<std::string>{text}, answer, err)) {
        Log().AddLog(llError, err);
        continue;
      }
      Log().AddLog(llDebug, "receCtOrderWater rec - " + answer);
      const std::optional<json::value> v = ParseJson(Trim(answer));
      if (!v) continue;
      if (IntOf(JsonMember(*v, "code")) == 200) {
        accepted += static_cast<int>(items.size());
        // The order is flagged only when its lines were stamped as reported, so a failed stamp
        // leaves both to be sent again.
        if (caches_.details->Upload(order.forderid, 1, "")) caches_.orders->UpdateSign(order.forderid, 1);
        continue;
      }
      const std::string message = brivel::JsonMemberText(*v, "message");
      caches_.details->Upload(order.forderid, 0, message);
      int attempts = 0;
      // This refusal counts too, so attempts is one more than the highest earlier count among the
      // lines: counts 2 and 4 give 5.
      for (const auto& l : items) attempts = std::max(attempts, l.fupcount + 1);
      if (attempts >= kMaxDetailRefusals) {
        unreportable(order.forderid, "refused " + Num(attempts) + " times: " + message);
      }
    }
    Log().AddLog(llMessage, "Vimora行明细流水(t_s_order_detail): " + Num(found) + " ; 成功 " + Num(accepted) + " ; ");
    return true;
  } catch (const std::exception& e) {
    Log().AddLog(llError, std::string("TZorelFacePlat.SendUploadDetail 错误 - ") + e.what() + " ");
    return false;
  }
}

// ---------------------------------------------------------------------------
// Sales of T_C_TotalRec

bool TZorelFacePlat::SendUploadDetailAlone(bool& bHaveOtherRecord, const StopCheck& stop) {
  // Reports sales rows with the merchant id added to each body and the URL logged.
  return SendUploadDetailSales(true, bHaveOtherRecord, stop);
}

// Reports the same sales rows without the merchant id.
bool TZorelFacePlat::SendUploadDetailOld(bool& bHaveOtherRecord, const StopCheck& stop) {
  return SendUploadDetailSales(false, bHaveOtherRecord, stop);
}

// Reports paid face-payment sales rows consumed at least a minute ago. Each handled row gets a
// detail mark: 1 accepted; 2 refused or unparsable answer; 3 no detail rows; 4 no usable line or
// no server number; kSaleNotReportable when no meal period holds its time. A failed detail read or
// send leaves the mark at 0, so the row is offered again.
bool TZorelFacePlat::SendUploadDetailSales(bool alone, bool& bHaveOtherRecord, const StopCheck& stop) {
  bHaveOtherRecord = false;
  const std::string who = alone ? "Vimora(本地版)提交明细时 [" : "Vimora提交明细时 [";
  int found = 0, accepted = 0;
  try {
    cache::TTRecss sales;
    if (!sales.LoadFromDB(" where fPayType = 98 and fSign = 1 and fUpload = 1 and fUploadDetail = 0 and fconsTime <= "
                          "dateadd(minute,-1,GETDATE()) ",
                          kBatchRows)) {
      return false;
    }
    const std::vector<cache::TTRecItem> rows = sales.Snapshot();
    bHaveOtherRecord = rows.size() >= static_cast<size_t>(kBatchRows);
    const auto mark = [&](int state, const cache::TTRecItem& sale) {
      // Marks are written by sale code through the batch object; a failed mark is logged and the
      // row may come back.
      if (!sales.SetUploadDetail(state, Num(sale.fCode))) {
        Log().AddLog(llError, "更新流水标记 异常 " + Num(state) + " - fCode " + Num(sale.fCode));
      }
    };
    for (const cache::TTRecItem& sale : rows) {
      if (stop && stop()) {
        bHaveOtherRecord = true;
        break;
      }
      // The meal period is found from the consumption time, and its code is sent as dininerid.
      const std::optional<cache::TMealItem> meal = caches_.meals->LocateByTime(sale.fConsTime, false);
      if (!meal) {
        // No meal period holds it: it would be offered again in every batch.
        Log().AddLog(llHint, "记录Code[" + Num(sale.fCode) + "] 消费时间[" +
                                 sale.fConsTime.Format("yyyy-mm-dd hh:nn:ss") + "] 无对应餐次, 不可上报");
        mark(kSaleNotReportable, sale);
        continue;
      }
      const std::string dininerid = meal->fCode;
      const std::string date = sale.fConsTime.Format("yyyy-mm-dd");
      cache::TDRecss details;
      if (!details.LoadFromDB(" where fKey = ? ", kBatchRows, {sale.fKey})) continue;
      const std::vector<cache::TDRecItem> recs = details.Snapshot();
      if (recs.empty()) {
        mark(3, sale);
        continue;
      }
      json::array items;
      double goodsnum = 0;
      // A line whose dish is unknown or has no GUID is logged and left out, and the other lines
      // are still sent.
      for (const cache::TDRecItem& r : recs) {
        const std::optional<cache::TDishItem> dish = caches_.dishes->LocateByID(r.fWaresCode);
        if (!dish) {
          Log().AddLog(llError, who + r.fWaresCode + "] 无对应商品信息 ");
          continue;
        }
        if (dish->fGuid.empty()) {
          Log().AddLog(llError, who + r.fWaresCode + "] 商品无GUID ");
          continue;
        }
        items.push_back(LineItem(dish->fGuid, r.fCount.ToDouble(), r.fUnitPrice.ToDouble(), r.fMoneySum.ToDouble(),
                                 dininerid, date));
        goodsnum += r.fCount.ToDouble();
      }
      if (items.empty() || sale.fServerNo.empty()) {
        mark(4, sale);
        Log().AddLog(llHint, items.empty() ? "记录Code[" + Num(sale.fCode) + "] 支付订单[" + sale.fServerNo +
                                                 "] 无有效明细记录..."
                                           : "记录Code[" + Num(sale.fCode) + "] 支付订单号无效...");
        continue;
      }
      const size_t count = items.size();
      found += static_cast<int>(count);
      json::object body;
      body["items"] = std::move(items);
      if (alone) body["merchId"] = config_.sMerchId;
      body["custId"] = sale.fCardNo;
      body["deviceId"] = config_.sSerialNo;
      // The server number is the platform's trade and becomes the uuid; the local number goes out
      // as thirdtransno.
      body["order"] = OrderPart(sale.fServerNo, sale.fLocalNo, goodsnum, sale.fMoneyCons.ToDouble(), config_.sSerialNo);
      const std::string text = WriteJson(body);
      const std::string url = config_.sUrl_Plat + kOrderWaterPath;
      if (alone) Log().AddLog(llDebug, "receCtOrderWater Url - " + url);
      Log().AddLog(llDebug, "receCtOrderWater body - " + text);
      std::string answer, err;
      if (!link_.SendInfo_Post(url, std::vector<std::string>{text}, answer, err)) {
        Log().AddLog(llError, err);
        continue;
      }
      Log().AddLog(llDebug, "receCtOrderWater rec - " + answer);
      const std::optional<json::value> v = ParseJson(Trim(answer));
      if (v && IntOf(JsonMember(*v, "code")) == 200) {
        accepted += static_cast<int>(count);
        // Once a row has any nonzero mark it drops out of later batches, including after a refusal
        // (2).
        mark(1, sale);
      } else {
        mark(2, sale);
      }
    }
    Log().AddLog(llMessage, std::string(alone ? "Vimora(本地版)明细流水(T_C_TotalRec) receCtOrderWater: "
                                              : "Vimora行明细流水(T_C_TotalRec) receCtOrderWater: ") +
                                Num(found) + " ; 成功 " + Num(accepted) + " ; ");
    return true;
  } catch (const std::exception& e) {
    Log().AddLog(llError,
                 std::string(alone ? "SendUploadDetailAlone 异常 - " : "TZorelFacePlat.SendUploadDetailOld 错误 - ") +
                     e.what() + " ");
    return false;
  }
}

// ---------------------------------------------------------------------------
// Tag classes

bool TZorelFacePlat::TagCategory_GetItemRelations() {
  // Fetches today's tag-class bindings for the merchant and makes the local table match them.
  // Returns false when the local tag classes or bindings cannot be loaded, the request fails, an
  // exception escapes or the code is not 200. An unparsable answer or one without a data array
  // returns true and changes nothing.
  try {
    cache::TtagClasss classes;
    if (!classes.LoadFromDB()) return false;
    const std::string url = config_.sUrl_Plat + "/insideApi/api/getTagItemRelations" +
                            "?merchId=" + UrlEncodeText(config_.sMerchId) +
                            "&date=" + UrlEncodeText(Clock().Now().Format("yyyy-mm-dd"));
    Log().AddLog(llDebug, "[获取标签类别绑定关系] url - " + url);
    std::string answer, err;
    if (!link_.SendInfo_Get(url, answer, err)) {
      Log().AddLog(llError, err);
      return false;
    }
    Log().AddLog(llDebug, "[获取标签类别绑定关系] rev - " + answer);
    const std::optional<json::value> v = ParseJson(Trim(answer));
    const auto finish = [] {
      Log().AddLog(llError, "[获取标签类别绑定关系] 处理完毕");
      return true;
    };
    if (!v) {
      Log().AddLog(llError, "[获取标签类别绑定关系] 解析失败");
      return finish();
    }
    const std::optional<int64_t> code = IntOf(JsonMember(*v, "code"));
    if (code != 200) {
      Log().AddLog(llError, "[获取标签类别绑定关系] 失败 - Code[" + Num(code.value_or(0)) + "]");
      return false;
    }
    const json::value* data = JsonMember(*v, "data");
    if (!data || !data->is_array()) return finish();

    cache::TtagClassPres pres;
    if (!pres.LoadFromDB()) return false;
    // Every binding is marked invalid first, so that DelAllUnValidToDB at the end can remove those
    // this answer did not write again.
    pres.SetAllUnVaild();
    bool all_stored = true;
    for (const json::value& meal : data->as_array()) {
      const std::string dininer = brivel::JsonMemberText(meal, "dininerId");
      // Bindings for an unknown meal, a dish not found by its uuid or a tag class not held locally
      // are skipped.
      if (!caches_.meals->LocateByREQ(dininer, 0)) continue;
      const json::value* list = JsonMember(meal, "list");
      if (!list || !list->is_array()) continue;
      for (const json::value& e : list->as_array()) {
        const std::optional<cache::TDishItem> dish = caches_.dishes->LocateByUUID(brivel::JsonMemberText(e, "itemUuid"));
        const std::string tag = brivel::JsonMemberText(e, "tagUuid");
        if (!dish || !classes.LocateByREQ(tag, 0)) continue;
        cache::TtagClassPreItem item;
        // The tag uuid is stored as the numeric class code; a non-numeric uuid gives 0.
        item.fTagClassCode = static_cast<int32_t>(ToInt(tag, 0));
        item.fMealCode = dininer;
        item.fdishID = dish->fDishID;
        if (!pres.InsOrUpdateToDB(item)) {
          all_stored = false;
          Log().AddLog(llDebug, "[获取标签类别绑定关系] InsOrUpdate 失败 [标签类别:" + Num(item.fTagClassCode) +
                                    "; 餐次:" + dininer + "; 菜品:" + dish->fDishID + "]");
        }
      }
    }
    // A binding not confirmed because its write failed may well be right:
    // only a complete answer written completely removes the others.
    if (all_stored) {
      // An empty data array with no failed writes reaches here too, and removes every binding.
      pres.DelAllUnValidToDB();
    } else {
      Log().AddLog(llError, "[获取标签类别绑定关系] 部分写入失败, 保留未确认的绑定");
    }
    // The shared cache is reloaded even when some writes failed, so it reflects what the table now
    // holds.
    caches_.tag_class_pres->LoadFromDB();
    return finish();
  } catch (const std::exception& e) {
    Log().AddLog(llError, std::string("[获取标签类别绑定关系] 异常 - ") + e.what());
    return false;
  }
}

// Sends every local tag class with a non-zero code and a name as one JSON field of a multipart
// form. Returns true only when the platform answers code 200, or when there are no classes at all
// and nothing is sent.
bool TZorelFacePlat::TagCategory_Update() {
  try {
    Log().AddLog(llError, "[上传标签类别] 开始...");
    // The platform reads the merchant as a number; a text would not be it.
    const std::string merch = Trim(config_.sMerchId);
    const json::value merch_value(merch);
    // The merchant must be a whole number after trimming, under IntOf's rules: " 1024 " gives
    // 1024, "M01" stops the upload.
    const std::optional<int64_t> merch_id = IntOf(&merch_value);
    if (!merch_id) {
      Log().AddLog(llError, "[上传标签类别] 商户号无效, 不上传 - " + CidForLog(config_.sMerchId));
      return false;
    }
    cache::TtagClasss classes;
    if (!classes.LoadFromDB()) {
      Log().AddLog(llError, "[上传标签类别] SQL载入失败...");
      return false;
    }
    const std::vector<cache::TtagClassItem> all = classes.Snapshot();
    if (all.empty()) {
      Log().AddLog(llError, "[上传标签类别] 数量为0,无需上传...");
      return true;
    }
    json::array list;
    for (const cache::TtagClassItem& c : all) {
      // Classes skipped here still count in the total logged at the end, so total and sent can
      // differ.
      if (c.fCode == 0 || c.fName.empty()) continue;
      json::object o;
      o["uuid"] = Num(c.fCode);
      o["name"] = c.fName;
      o["statue"] = static_cast<int64_t>(c.fUse);
      list.push_back(std::move(o));
    }
    const size_t sent = list.size();
    json::object body;
    // Sent as a JSON number, not as the configured text.
    body["merchId"] = *merch_id;
    body["list"] = std::move(list);
    const std::string text = WriteJson(body);
    const std::string url = config_.sUrl_Plat + "/insideApi/api/updateTagCategory";
    Log().AddLog(llDebug, "updateTagCategory Url - " + url);
    Log().AddLog(llDebug, "updateTagCategory Body(Json) - " + text);
    MultipartForm form;
    form.AddFormField("tagCateGorys", text, "application/json", "utf-8", "8bit");
    std::string answer, err;
    if (!link_.SendInfo_Post_formatdata(url, form, answer, err)) {
      Log().AddLog(llError, err);
      return false;
    }
    Log().AddLog(llError, "updateTagCategory rev - " + answer);
    const std::optional<json::value> v = ParseJson(Trim(answer));
    if (!v) {
      Log().AddLog(llError, "[上传标签类别] 解析失败");
      return false;
    }
    const std::optional<int64_t> code = IntOf(JsonMember(*v, "code"));
    if (code != 200) {
      Log().AddLog(llError, "[上传标签类别] 失败 - Code[" + Num(code.value_or(0)) + "]");
      return false;
    }
    Log().AddLog(llError, "[上传标签类别] 总计:" + Num(static_cast<int64_t>(all.size())) +
                              " 成功:" + Num(static_cast<int64_t>(sent)));
    return true;
  } catch (const std::exception& e) {
    Log().AddLog(llError, std::string("上传标签类别 异常 - ") + e.what());
    return false;
  }
}

}  // namespace brivel
