/*
 * Registers HTTP routes on two fake servers and answers them from scripted data, from the
 * platform's own recorded state, or through a FaceMessageDesk that parses signed JSON messages,
 * checks their mac, records them and answers from scripted actions or a charge ledger. Route
 * handlers run on the server's thread while setters and readers run on test threads, so the desk
 * and the platform each keep their mutable state behind their own mutex. Routes registered later
 * on the same path replace earlier ones, so a test can script a path again at any time.
 */
#include "tests/fakes/fake_face_platform.h"

#include <boost/json.hpp>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/text.h"

namespace brivel::fakes {
namespace {

namespace json = boost::json;

// Envelope for desk replies: both members are JSON strings, e.g.
// {"resultCode":"9001","resultMsg":"mac error"}.
std::string ResultReply(const std::string& code, const std::string& msg) {
  json::object o;
  o["resultCode"] = code;
  o["resultMsg"] = msg;
  return json::serialize(o);
}

// Unlike ResultReply, the code goes out as a JSON number, e.g. {"code":404,"message":"customer not
// found"}.
std::string CodeMessageReply(int code, const std::string& message) {
  json::object o;
  o["code"] = code;
  o["message"] = message;
  return json::serialize(o);
}

// Strings are taken raw; any other value is serialized, so a member 12 becomes the text "12", and
// the mac is then checked against that text.
std::string TextOf(const json::value& v) {
  if (v.is_string()) return std::string(v.as_string());
  return json::serialize(v);
}

}  // namespace

// First field with that name, or empty when absent, so a missing field and an empty value look
// alike.
std::string FaceMessage::Field(const std::string& name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return {};
}

// Joins the pairs in the order given, e.g. {("a","1"),("b","x")} gives "a=1&b=x", then passes the
// text through Utf8ToAnsi before Md5Hex, so reordering the fields changes the mac.
std::string FaceMac(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  for (const auto& [n, v] : fields) {
    if (!text.empty()) text += '&';
    text += n + "=" + v;
  }
  return Md5Hex(Utf8ToAnsi(text), false);
}

// `data` is spliced in unescaped and must already be JSON text, e.g. "[1]" gives
// {"code":200,"data":[1]}.
std::string CodeDataReply(const std::string& data, int code) {
  return "{\"code\":" + std::to_string(code) + ",\"data\":" + data + "}";
}

void FaceMessageDesk::SetAction(const std::string& action, ActionFn fn) {
  std::lock_guard lock(mu_);
  actions_[action] = std::move(fn);
}

void FaceMessageDesk::SetBalance(double local_subsidy) {
  std::lock_guard lock(mu_);
  balance_ = local_subsidy;
}

void FaceMessageDesk::SetCustomer(const std::string& cid, std::string data) {
  std::lock_guard lock(mu_);
  customers_[cid] = std::move(data);
}

std::vector<FaceMessage> FaceMessageDesk::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<LedgerCharge> FaceMessageDesk::Charges() const {
  std::lock_guard lock(mu_);
  return ledger_;
}

int FaceMessageDesk::Repeats() const {
  std::lock_guard lock(mu_);
  return repeats_;
}

void FaceMessageDesk::LoseChargeReplies(int n, FakeReply how) {
  std::lock_guard lock(mu_);
  lose_replies_ = n;
  lose_how_ = std::move(how);
}

void FaceMessageDesk::SetHeartbeatDown(bool down) {
  std::lock_guard lock(mu_);
  heartbeat_down_ = down;
}

FakeReply FaceMessageDesk::HandleMessage(const RecordedRequest& r) {
  boost::system::error_code ec;
  // A body that is not a JSON object is answered 9000 and is not recorded in Messages().
  const json::value v = json::parse(Trim(r.body), ec);
  if (ec || !v.is_object()) return FakeReply::Json(ResultReply("9000", "bad message"));
  FaceMessage m;
  m.path = r.path;
  // "mac" is kept apart; every other member stays in body order because FaceMac depends on that
  // order.
  for (const auto& member : v.as_object()) {
    const std::string name(member.key());
    if (name == "mac") {
      m.mac = TextOf(member.value());
      continue;
    }
    m.fields.emplace_back(name, TextOf(member.value()));
  }
  m.action = m.Field("actionStr");
  // An absent or empty mac never passes, even if FaceMac of the fields were empty.
  m.mac_ok = !m.mac.empty() && m.mac == FaceMac(m.fields);

  ActionFn fn;
  // Locked by hand so it can be released before a scripted action runs.
  std::unique_lock lock(mu_);
  // Recorded before any check, so Messages() also lists heartbeats, messages with a bad mac and
  // lost charges.
  messages_.push_back(m);
  // Checked before the mac, so a heartbeat is reset while down whatever its mac.
  if (m.action == "heart_beat" && heartbeat_down_) return FakeReply::Reset();
  // The action is copied under the lock; a scripted action only runs once the mac has passed.
  if (auto it = actions_.find(m.action); it != actions_.end()) fn = it->second;
  if (!m.mac_ok) return FakeReply::Json(ResultReply("9001", "mac error"));
  if (fn) {
    lock.unlock();  // the action may call back into the desk
    return FakeReply::Json(fn(m));
  }
  // Built-in answers apply only when no action is scripted for the name.
  if (m.action == "heart_beat") return FakeReply::Json(ResultReply("0000", "success"));
  if (m.action != "agreement_pay") return FakeReply::Json(ResultReply("9002", "unknown action"));

  // The ledger is keyed by this text; a message without termTradeNo uses the empty key, so all
  // such messages share one charge.
  const std::string term = m.Field("termTradeNo");
  LedgerCharge* charge = nullptr;
  for (LedgerCharge& c : ledger_) {
    if (c.term_trade_no == term) charge = &c;
  }
  // A repeat changes no charge data: its reply carries the first charge's tradeNo, time and
  // localSubsidy.
  if (charge) {
    ++charge->repeats;
    ++repeats_;
  } else {
    LedgerCharge c;
    c.term_trade_no = term;
    c.cid = m.Field("cid");
    c.amount = m.Field("amount");
    // Numbered by ledger size, e.g. the third distinct trade number gets "T3".
    c.trade_no = "T" + std::to_string(ledger_.size() + 1);
    c.time = Clock().Now().Format("yyyy-mm-dd hh:nn:ss");
    // The balance at charge time is stored, so a later SetBalance does not alter this charge's
    // repeats.
    c.local_subsidy = balance_;
    ledger_.push_back(std::move(c));
    // Taken after push_back, which may move the vector's elements.
    charge = &ledger_.back();
  }
  // Runs after the ledger update, so a lost reply still leaves the charge (or the repeat count) in
  // place; repeats also use up lost replies.
  if (lose_replies_ > 0) {
    --lose_replies_;
    return lose_how_;
  }
  json::object o;
  o["resultCode"] = "0000";
  o["resultMsg"] = "success";
  o["tradeNo"] = charge->trade_no;
  o["time"] = charge->time;
  o["localSubsidy"] = charge->local_subsidy;
  return FakeReply::Json(json::serialize(o));
}

FakeReply FaceMessageDesk::HandleCustomer(const RecordedRequest& r) {
  // Without a cid the lookup uses the empty key.
  const std::string cid = r.QueryParam("cid");
  std::lock_guard lock(mu_);
  auto it = customers_.find(cid);
  if (it == customers_.end()) return FakeReply::Json(CodeMessageReply(404, "customer not found"));
  return FakeReply::Json(CodeDataReply(it->second));
}

FakePreposeServer::FakePreposeServer() {
  // Prepose heartbeats and payments share this path; the desk tells them apart by actionStr.
  server_.Route("/prepose/api/message", [this](const RecordedRequest& r) { return desk_.HandleMessage(r); });
  server_.Route("/prepose/api/getCustomerInfo", [this](const RecordedRequest& r) { return desk_.HandleCustomer(r); });
}

void FakePreposeServer::SetData(const std::string& name, const std::string& data) {
  // A fixed reply on that path, replacing any earlier route there.
  server_.Route("/prepose/api/" + name, FakeReply::Json(CodeDataReply(data)));
}

void FakePreposeServer::SetReply(const std::string& name, FakeReply reply) {
  server_.Route("/prepose/api/" + name, std::move(reply));
}

namespace {

// Maps each query value to its ready-made {"code":200,"data":...} reply.
std::map<std::string, FakeReply> CodeDataReplies(const std::map<std::string, std::string>& data) {
  std::map<std::string, FakeReply> replies;
  for (const auto& [value, d] : data) replies.emplace(value, FakeReply::Json(CodeDataReply(d)));
  return replies;
}

}  // namespace

void FakePreposeServer::SetDataByQuery(const std::string& name, const std::string& key,
                                       const std::map<std::string, std::string>& data) {
  server_.Route("/prepose/api/" + name, KeyedByQuery(key, CodeDataReplies(data)));
}

FakeFacePlatform::FakeFacePlatform(std::string merch_id)
    : merch_id_(std::move(merch_id)),
      order_water_reply_(CodeMessageReply(200, "success")),
      tag_category_reply_(CodeMessageReply(200, "success")) {
  // Both paths feed the same desk, so one message log and one ledger cover heartbeats and
  // payments.
  server_.Route("/insideApi/heartBeat", [this](const RecordedRequest& r) { return desk_.HandleMessage(r); });
  server_.Route("/insideApi/message", [this](const RecordedRequest& r) { return desk_.HandleMessage(r); });
  server_.Route("/insideApi/getCustomerInfo", [this](const RecordedRequest& r) { return desk_.HandleCustomer(r); });
  server_.Route("/order-service/cardApi/receCtOrderWater", [this](const RecordedRequest& r) {
    std::string third;
    boost::system::error_code ec;
    const json::value v = json::parse(Trim(r.body), ec);
    if (!ec && v.is_object()) {
      // A missing "order" or "thirdtransno", or an unparsable body, leaves `third` empty, and the
      // empty key can still be scripted with SetOrderWaterReplyFor.
      if (const json::value* order = v.as_object().if_contains("order"); order && order->is_object()) {
        if (const json::value* t = order->as_object().if_contains("thirdtransno")) third = TextOf(*t);
      }
    }
    std::lock_guard lock(mu_);
    // Every body is recorded before the reply is chosen, whatever it contains.
    order_water_bodies_.push_back(r.body);
    if (auto it = order_water_replies_.find(third); it != order_water_replies_.end()) {
      return FakeReply::Json(it->second);
    }
    return FakeReply::Json(order_water_reply_);
  });
  server_.Route("/insideApi/api/updateTagCategory", [this](const RecordedRequest& r) {
    std::string upload;
    for (const ReceivedPart& p : ParseMultipart(r)) {
      // With several parts of that name the last one wins.
      if (p.name == "tagCateGorys") upload = p.content;
    }
    std::lock_guard lock(mu_);
    // An absent or empty part is answered 400 and not recorded.
    if (upload.empty()) return FakeReply::Json(CodeMessageReply(400, "tagCateGorys missing"));
    tag_category_uploads_.push_back(upload);
    return FakeReply::Json(tag_category_reply_);
  });
}

void FakeFacePlatform::SetInsideData(const std::string& name, const std::string& data) {
  server_.Route("/insideApi/api/" + name, [this, data](const RecordedRequest& r) {
    // merch_id_ is const, so it is read without the lock.
    if (!merch_id_.empty() && r.QueryParam("merchId") != merch_id_) {
      return FakeReply::Json(CodeMessageReply(400, "merchId mismatch"));
    }
    return FakeReply::Json(CodeDataReply(data));
  });
}

void FakeFacePlatform::SetInsideDataByQuery(const std::string& name, const std::string& key,
                                            const std::map<std::string, std::string>& data) {
  FakeHandler by_query = KeyedByQuery(key, CodeDataReplies(data));
  // merchId is checked before the query value is looked up.
  server_.Route("/insideApi/api/" + name, [this, by_query](const RecordedRequest& r) {
    if (!merch_id_.empty() && r.QueryParam("merchId") != merch_id_) {
      return FakeReply::Json(CodeMessageReply(400, "merchId mismatch"));
    }
    return by_query(r);
  });
}

// The path is used as given and no merchId check applies.
void FakeFacePlatform::SetReply(const std::string& path, FakeReply reply) { server_.Route(path, std::move(reply)); }

void FakeFacePlatform::SetHandler(const std::string& path, FakeHandler handler) {
  server_.Route(path, std::move(handler));
}

void FakeFacePlatform::SetOrderWaterReply(std::string reply_json) {
  // Read by the route handler on the server's thread, hence the lock.
  std::lock_guard lock(mu_);
  order_water_reply_ = std::move(reply_json);
}

void FakeFacePlatform::SetOrderWaterReplyFor(const std::string& thirdtransno, std::string reply_json) {
  std::lock_guard lock(mu_);
  order_water_replies_[thirdtransno] = std::move(reply_json);
}

void FakeFacePlatform::SetTagItemRelations(std::string date, std::string data) {
  server_.Route("/insideApi/api/getTagItemRelations", [this, date, data](const RecordedRequest& r) {
    if (!merch_id_.empty() && r.QueryParam("merchId") != merch_id_) {
      return FakeReply::Json(CodeMessageReply(400, "merchId mismatch"));
    }
    // Exact match; a request without a date fails unless `date` is empty.
    if (r.QueryParam("date") != date) return FakeReply::Json(CodeMessageReply(400, "date mismatch"));
    return FakeReply::Json(CodeDataReply(data));
  });
}

void FakeFacePlatform::SetTagCategoryReply(std::string reply_json) {
  std::lock_guard lock(mu_);
  tag_category_reply_ = std::move(reply_json);
}

// Returns a copy, so it may be read while requests keep arriving.
std::vector<std::string> FakeFacePlatform::OrderWaterBodies() const {
  std::lock_guard lock(mu_);
  return order_water_bodies_;
}

std::vector<std::string> FakeFacePlatform::TagCategoryUploads() const {
  std::lock_guard lock(mu_);
  return tag_category_uploads_;
}

}  // namespace brivel::fakes
