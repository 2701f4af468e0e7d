// Fakes of the face-payment side: the prepose server and the face-payment platform.
//
// Both answer GET data requests {"code":200,"data":<data>} and take the signed messages
// (heartbeat, agreement payment) through one FaceMessageDesk: a message is a JSON object
// of strings whose "mac" is the lower-case MD5 of its other members as name=value pairs
// joined by "&" in body order (CP936 bytes). A message with a wrong mac is answered
// {"resultCode":"9001","resultMsg":"mac error"}.
//
//   prepose (Url_Prepose)      GET  /prepose/api/<name>
//                              POST /prepose/api/message, /prepose/api/getCustomerInfo?cid=
//   platform (Url_ZorelPlat)   GET  /insideApi/api/<name>  (merchId checked when set)
//                              POST /insideApi/heartBeat, /insideApi/message,
//                                   /insideApi/getCustomerInfo?cid=
//                              POST /insideApi/api/updateTagCategory (multipart "tagCateGorys")
//                              GET  /order-service/...     (scripted per path)
//                              POST /order-service/cardApi/receCtOrderWater
//
// Agreement payments go through a charge ledger keyed by "termTradeNo": the first message
// of a trade number charges (tradeNo "T<n>", n counting charges), a repeat answers that
// first trade again and is counted, never charged twice — the de-duplication the service
// assumes of the platform.
//
// Thread safety: all operations may be called from any thread while the servers run.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace brivel::fakes {

struct FaceMessage {
  std::string path;
  std::string action;                                       // "actionStr"
  std::vector<std::pair<std::string, std::string>> fields;  // body order, without "mac"
  std::string mac;
  bool mac_ok = false;
  std::string Field(const std::string& name) const;
};

// The mac a message with these fields must carry.
std::string FaceMac(const std::vector<std::pair<std::string, std::string>>& fields);

struct LedgerCharge {
  std::string term_trade_no;
  std::string cid;
  std::string amount;
  std::string trade_no;
  std::string time;
  double local_subsidy = 0;
  int repeats = 0;  // messages after the first with this trade number
};

class FaceMessageDesk {
 public:
  using ActionFn = std::function<std::string(const FaceMessage&)>;  // returns the reply JSON

  // Replies by "actionStr". Defaults: "heart_beat" answers resultCode "0000";
  // "agreement_pay" answers "0000" with tradeNo "T<n>", the current time and localSubsidy
  // from SetBalance (0 unless set); anything else answers resultCode "9002".
  void SetAction(const std::string& action, ActionFn fn);
  void SetBalance(double local_subsidy);
  // Customers for getCustomerInfo: `data` is the JSON text of the "data" member.
  void SetCustomer(const std::string& cid, std::string data);

  std::vector<FaceMessage> Messages() const;

  // The charges of the ledger in the order they were made (one per termTradeNo).
  std::vector<LedgerCharge> Charges() const;
  // Repeated trade numbers answered from the ledger, over all charges.
  int Repeats() const;
  // The next `n` agreement payments are charged, then their replies are lost (`how`: a
  // reset, a close or no answer at all).
  void LoseChargeReplies(int n, FakeReply how = FakeReply::Reset());
  // While down, heartbeats are answered with a reset; every other message goes through
  // (the prepose heartbeat shares its path with the payments).
  void SetHeartbeatDown(bool down);

  FakeReply HandleMessage(const RecordedRequest& r);
  FakeReply HandleCustomer(const RecordedRequest& r);

 private:
  mutable std::mutex mu_;
  std::map<std::string, ActionFn> actions_;
  std::map<std::string, std::string> customers_;
  std::vector<FaceMessage> messages_;
  double balance_ = 0;
  std::vector<LedgerCharge> ledger_;
  int repeats_ = 0;
  int lose_replies_ = 0;
  FakeReply lose_how_;
  bool heartbeat_down_ = false;
};

// {"code":200,"data":<data>}
std::string CodeDataReply(const std::string& data, int code = 200);

class FakePreposeServer {
 public:
  FakePreposeServer();
  std::string BaseUrl() const { return server_.BaseUrl(); }  // the value of Url_Prepose
  FakeHttpServer& Server() { return server_; }
  FaceMessageDesk& Desk() { return desk_; }

  // GET /prepose/api/<name> answers {"code":200,"data":<data>}.
  void SetData(const std::string& name, const std::string& data);
  void SetReply(const std::string& name, FakeReply reply);
  // GET /prepose/api/<name> answers {"code":200,"data":<data>} with the data
  // listed for the value of the query parameter `key`; other values get 404.
  void SetDataByQuery(const std::string& name, const std::string& key, const std::map<std::string, std::string>& data);

 private:
  FaceMessageDesk desk_;
  FakeHttpServer server_;  // last: stopped before the desk goes away
};

class FakeFacePlatform {
 public:
  // `merch_id` not empty: inside-API GETs must carry ?merchId=<merch_id>, else they are
  // answered {"code":400,...}.
  explicit FakeFacePlatform(std::string merch_id = {});
  std::string BaseUrl() const { return server_.BaseUrl(); }  // the value of Url_ZorelPlat
  FakeHttpServer& Server() { return server_; }
  FaceMessageDesk& Desk() { return desk_; }

  // GET /insideApi/api/<name> answers {"code":200,"data":<data>}.
  void SetInsideData(const std::string& name, const std::string& data);
  // As SetInsideData, with the data listed for the value of the query
  // parameter `key` (e.g. "time"); other values get 404.
  void SetInsideDataByQuery(const std::string& name, const std::string& key,
                            const std::map<std::string, std::string>& data);
  // Any reply on a path of the platform, e.g. "/order-service/cardApi/queryDishForCt".
  void SetReply(const std::string& path, FakeReply reply);
  // Any handler on a path of the platform (KeyedByQuery answers by a query value).
  void SetHandler(const std::string& path, FakeHandler handler);
  // The answer to uploads of order lines (default {"code":200,"message":"success"}).
  void SetOrderWaterReply(std::string reply_json);
  // The answer to the uploads whose "order"."thirdtransno" is `thirdtransno`, instead of
  // the common one.
  void SetOrderWaterReplyFor(const std::string& thirdtransno, std::string reply_json);
  // GET /insideApi/api/getTagItemRelations answers {"code":200,"data":<data>} when its
  // "date" is `date` (and merchId matches, when set); another date is answered
  // {"code":400,"message":"date mismatch"}.
  void SetTagItemRelations(std::string date, std::string data);
  // The answer to tag-class uploads (default {"code":200,"message":"success"}).
  void SetTagCategoryReply(std::string reply_json);

  std::vector<std::string> OrderWaterBodies() const;
  std::vector<std::string> TagCategoryUploads() const;  // the "tagCateGorys" JSON texts

 private:
  const std::string merch_id_;
  FaceMessageDesk desk_;
  mutable std::mutex mu_;
  std::string order_water_reply_;
  std::string tag_category_reply_;
  std::map<std::string, std::string> order_water_replies_;  // by thirdtransno
  std::vector<std::string> order_water_bodies_;
  std::vector<std::string> tag_category_uploads_;
  FakeHttpServer server_;  // last: stopped before the state its handlers use goes away
};

}  // namespace brivel::fakes
