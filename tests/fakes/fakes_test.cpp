// The fakes speak the upstream conventions: these tests build requests the way the
// service's own helpers are meant to, by hand, and check what the fakes accept and answer.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "base/helpers.h"
#include "base/text.h"
#include "platform/conn_link.h"
#include "tests/fakes/fake_catalogue.h"
#include "tests/fakes/fake_face_platform.h"
#include "tridova/tridova.h"

namespace brivel::fakes {
namespace {

namespace json = boost::json;

// Gives a string's text without JSON quotes and serializes anything else, so one expectation fits
// a field sent as a string or as a number: the string "200" and the number 200 both give 200.
std::string Str(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

// The keys each fake platform is built with. The refusal cases copy them and change one field on
// the client side only, so only that field differs between the two sides.
const CatalogueKeys kKeys = {"APP-01", "0123456789ABCDEF01234567", "签名key", "食堂01"};

// The three form lines of a catalogue request, as the convention builds them.
std::vector<std::string> CatalogueForm(const std::string& request_json, const CatalogueKeys& keys) {
  // The 3DES key, the request JSON and the signed text all pass through Utf8ToAnsi, because keys
  // and body may hold non-ASCII text such as the comId. The sign covers the cipher text followed
  // by signkey, so a wrong deskey still yields a matching sign.
  const std::string ansi_key = Utf8ToAnsi(keys.deskey);
  const std::string cip = EnCode3DES(Utf8ToAnsi(request_json).c_str(), ansi_key.c_str());
  const std::string sign = Sha1HexLower(Utf8ToAnsi(cip + keys.signkey));
  // Each value is URL-encoded so that characters in the cipher text or the sign stay inside their
  // own applyId, cipInfo or sign field.
  return {"applyId=" + UrlEncodeText(keys.applyid), "cipInfo=" + UrlEncodeText(cip), "sign=" + UrlEncodeText(sign)};
}

// Posts the form lines and parses the answer as a JSON object. The send check is EXPECT rather
// than ASSERT because a function that returns a value cannot use ASSERT. as_object throws when the
// reply is not an object.
json::object Post(const std::string& url, const std::vector<std::string>& form) {
  TConnLink link(0);
  std::string out, err;
  EXPECT_TRUE(link.SendInfo_Post(url, form, out, err)) << err;
  return json::parse(out).as_object();
}

// Two pages are set, so a request for page 2 gets the second page's rows and totalPages 2. The
// answer carries that content Base64-encoded in encryptContent and signs it the way the request
// was signed.
TEST(FakeCatalogueTest, AnswersACheckedRequestWithASignedContent) {
  FakeCataloguePlatform platform(kKeys);
  platform.SetPagedRows("goods/getGoodsForct", {R"([{"id":1}])", R"([{"id":2},{"id":3}])"});

  const json::object reply = Post(platform.BaseUrl() + "goods/getGoodsForct",
                                  CatalogueForm(R"({"size":300,"comId":"食堂01","page":2})", kKeys));

  EXPECT_EQ(reply.at("status"), "200");
  const std::string encrypt_content(reply.at("encryptContent").as_string());
  EXPECT_EQ(std::string(reply.at("sign").as_string()), Sha1HexLower(Utf8ToAnsi(encrypt_content + kKeys.signkey)));
  EXPECT_EQ(Base64DecodeText(encrypt_content), R"({"totalPages":2,"rows":[{"id":2},{"id":3}]})");

  // Checked holds one entry per accepted request, with the path and the comId, page and size read
  // from the deciphered JSON. An empty Rejections shows that nothing was refused.
  const auto checked = platform.Checked();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].path, "goods/getGoodsForct");
  EXPECT_EQ(checked[0].com_id, "食堂01");
  EXPECT_EQ(checked[0].page, 2);
  EXPECT_EQ(checked[0].size, 300);
  EXPECT_TRUE(platform.Rejections().empty());
}

// The server always keeps kKeys. wrong_des still signs with the right signkey, so its sign matches
// and the request fails only at deciphering. wrong_com ciphers and signs correctly but names
// another comId in the body.
TEST(FakeCatalogueTest, RefusesRequestsThatFailAConvention) {
  CatalogueKeys wrong_apply = kKeys;
  wrong_apply.applyid = "APP-02";
  CatalogueKeys wrong_sign = kKeys;
  wrong_sign.signkey = "other";
  CatalogueKeys wrong_des = kKeys;
  wrong_des.deskey = "76543210FEDCBA9876543210";
  CatalogueKeys wrong_com = kKeys;
  wrong_com.comid = "食堂02";
  struct Case {
    CatalogueKeys client_keys;
    const char* reason;
  } cases[] = {
      {wrong_apply, "applyId mismatch"},
      {wrong_sign, "sign mismatch"},
      {wrong_des, "cipInfo cannot be deciphered"},
      {wrong_com, "comId mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A fresh platform per case keeps the Rejections and Checked counts from piling up across
    // cases.
    FakeCataloguePlatform platform(kKeys);
    platform.SetContent("phases/getPhases", "[]");
    const json::object reply = Post(platform.BaseUrl() + "phases/getPhases",
                                    CatalogueForm("{\"comId\":\"" + c.client_keys.comid + "\"}", c.client_keys));
    EXPECT_EQ(reply.at("status"), "400");
    ASSERT_EQ(platform.Rejections().size(), 1u);
    EXPECT_EQ(platform.Rejections()[0], c.reason);
    EXPECT_TRUE(platform.Checked().empty());
  }
}

// Each style changes one thing. The default sends status as the string "200", the second as the
// number 200, the third upper-cases the sign, and the fourth carries "500". encryptContent stays
// the same Base64 line in all of them.
TEST(FakeCatalogueTest, ReplyStylesBendOneConventionEach) {
  const std::string content = R"({"PORTCHANGEGATHER":"0100000000"})";
  const std::string ec = Base64EncodeLine(content);
  const std::string sign = Sha1HexLower(ec + "k");
  struct Case {
    CatalogueReplyStyle style;
    json::value status;
    std::string sign;
  } cases[] = {
      {{}, "200", sign},
      {{"200", true, false, false}, 200, sign},
      {{"200", false, true, false}, "200", ToUpperAscii(sign)},
      {{"500", false, false, false}, "500", sign},
  };
  for (const Case& c : cases) {
    const json::object o = json::parse(BuildCatalogueReply(content, "k", c.style)).as_object();
    EXPECT_EQ(o.at("status"), c.status);
    EXPECT_EQ(Str(o.at("encryptContent")), ec);
    EXPECT_EQ(Str(o.at("sign")), c.sign);
  }
  // wrong_sign is only checked to differ from the right sign, not against any one value.
  CatalogueReplyStyle wrong;
  wrong.wrong_sign = true;
  EXPECT_NE(Str(json::parse(BuildCatalogueReply(content, "k", wrong)).at("sign")), sign);
}

// The mac is added after the given fields.
std::string MessageBody(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& mac) {
  json::object o;
  for (const auto& [n, v] : fields) o[n] = v;
  o["mac"] = mac;
  return json::serialize(o);
}

// FaceMac joins the name=value pairs with '&' in the order given and hashes that text with Md5Hex.
TEST(FakeFaceTest, MessagesAreCheckedByTheirMac) {
  const std::vector<std::pair<std::string, std::string>> beat = {
      {"actionStr", "heart_beat"}, {"serialNo", "SN123"}, {"version", "1.0"}};
  EXPECT_EQ(FaceMac(beat), Md5Hex("actionStr=heart_beat&serialNo=SN123&version=1.0", false));

  // Both servers accept a message whose mac matches. The upper-cased mac and the mac "0" are
  // answered 9001, so the mac comparison is case-sensitive.
  FakePreposeServer prepose;
  FakeFacePlatform platform;
  struct Case {
    std::string url;
    std::string mac;
    const char* result_code;
  } cases[] = {
      {prepose.BaseUrl() + "/prepose/api/message", FaceMac(beat), "0000"},
      {platform.BaseUrl() + "/insideApi/heartBeat", FaceMac(beat), "0000"},
      {platform.BaseUrl() + "/insideApi/heartBeat", ToUpperAscii(FaceMac(beat)), "9001"},
      {platform.BaseUrl() + "/insideApi/message", "0", "9001"},
  };
  TConnLink link(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.mac);
    std::string out, err;
    ASSERT_TRUE(link.SendInfo_Post(c.url, std::vector<std::string>{MessageBody(beat, c.mac)}, out, err)) << err;
    EXPECT_EQ(json::parse(out).at("resultCode"), c.result_code);
  }
  // Only the first case reached the prepose server. The platform records refused messages too, so
  // it holds all three of its cases.
  ASSERT_EQ(prepose.Desk().Messages().size(), 1u);
  EXPECT_TRUE(prepose.Desk().Messages()[0].mac_ok);
  EXPECT_EQ(prepose.Desk().Messages()[0].Field("serialNo"), "SN123");
  EXPECT_EQ(platform.Desk().Messages().size(), 3u);
}

// The balance set on the desk comes back as localSubsidy, 12.5. tradeNo is expected to be T1 for
// this fresh platform. time must have 19 characters, the length of the date-and-time form sent in
// tradeTime.
TEST(FakeFaceTest, AgreementPayAnswersTradeTimeAndBalance) {
  FakeFacePlatform platform;
  platform.Desk().SetBalance(12.5);
  const std::vector<std::pair<std::string, std::string>> pay = {{"actionStr", "agreement_pay"},
                                                                {"cid", "C1"},
                                                                {"amount", "8.50"},
                                                                {"discount", "10.00"},
                                                                {"payType", "4"},
                                                                {"picture", "-"},
                                                                {"preMoney", "8.50"},
                                                                {"score", "90"},
                                                                {"serialNo", "SN123"},
                                                                {"termTradeNo", "NO1"},
                                                                {"tradeTime", "2024-05-01 11:30:00"},
                                                                {"tradeType", "1"},
                                                                {"type", "2"},
                                                                {"uid", "-"}};
  TConnLink link(1);
  std::string out, err;
  ASSERT_TRUE(link.SendInfo_Post(platform.BaseUrl() + "/insideApi/message",
                                 std::vector<std::string>{MessageBody(pay, FaceMac(pay))}, out, err));
  const json::object o = json::parse(out).as_object();
  EXPECT_EQ(o.at("resultCode"), "0000");
  EXPECT_EQ(o.at("tradeNo"), "T1");
  EXPECT_EQ(o.at("localSubsidy").to_number<double>(), 12.5);
  EXPECT_EQ(std::string(o.at("time").as_string()).size(), 19u);
}

// Data answers wrap the stored JSON as code 200 with data. An unknown cid gives 404, and a merchId
// other than the M9 the platform was made with gives 400. getCustomerInfo is posted with an empty
// form, and its cid travels in the query.
TEST(FakeFaceTest, DataRequestsAnswerCodeAndData) {
  FakePreposeServer prepose;
  prepose.SetData("getChange", R"({"ctItems":true})");
  prepose.Desk().SetCustomer("C1", R"({"cid":"C1","balance":3})");
  FakeFacePlatform platform("M9");
  platform.SetInsideData("getDininer", R"([{"id":1}])");
  struct Case {
    std::string url;
    bool post;
    std::string reply;
  } cases[] = {
      {prepose.BaseUrl() + "/prepose/api/getChange", false, R"({"code":200,"data":{"ctItems":true}})"},
      {prepose.BaseUrl() + "/prepose/api/getCustomerInfo?cid=C1", true,
       R"({"code":200,"data":{"cid":"C1","balance":3}})"},
      {prepose.BaseUrl() + "/prepose/api/getCustomerInfo?cid=C2", true,
       R"({"code":404,"message":"customer not found"})"},
      {platform.BaseUrl() + "/insideApi/api/getDininer?merchId=M9", false, R"({"code":200,"data":[{"id":1}]})"},
      {platform.BaseUrl() + "/insideApi/api/getDininer?merchId=M8", false,
       R"({"code":400,"message":"merchId mismatch"})"},
  };
  TConnLink link(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string out, err;
    const bool ok =
        c.post ? link.SendInfo_Post(c.url, std::vector<std::string>{}, out, err) : link.SendInfo_Get(c.url, out, err);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(out, c.reply);
  }
}

// An order-water body posted as one raw form line and a multipart field's content are both
// recorded verbatim. Each upload is answered with the number 200 as code.
TEST(FakeFaceTest, UploadsAreRecorded) {
  FakeFacePlatform platform;
  TConnLink link(3);
  std::string out, err;
  ASSERT_TRUE(link.SendInfo_Post(platform.BaseUrl() + "/order-service/cardApi/receCtOrderWater",
                                 std::vector<std::string>{R"({"items":[],"custId":"C1"})"}, out, err));
  EXPECT_EQ(json::parse(out).at("code"), 200);
  MultipartForm form;
  form.AddFormField("tagCateGorys", R"({"merchId":9,"list":[{"uuid":"1","name":"红","statue":1}]})", "application/json",
                    "utf-8", "8bit");
  ASSERT_TRUE(link.SendInfo_Post_formatdata(platform.BaseUrl() + "/insideApi/api/updateTagCategory", form, out, err));
  EXPECT_EQ(json::parse(out).at("code"), 200);
  EXPECT_EQ(platform.OrderWaterBodies(), std::vector<std::string>{R"({"items":[],"custId":"C1"})"});
  EXPECT_EQ(platform.TagCategoryUploads(),
            std::vector<std::string>{R"({"merchId":9,"list":[{"uuid":"1","name":"红","statue":1}]})"});
}

}  // namespace
}  // namespace brivel::fakes
