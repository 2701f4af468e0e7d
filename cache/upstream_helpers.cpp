/*
 * Builds the enciphered, signed form that a catalogue request is posted with, and checks the two
 * kinds of reply: the platform's signed Base64 content and the prepose server's code-and-data
 * wrapper. Texts are converted to the ANSI code page before the cipher or the signature sees them.
 */
#include "cache/upstream_helpers.h"

#include <string>

#include "base/helpers.h"
#include "base/text.h"
#include "base/json_text.h"
#include "tridova/tridova.h"

namespace brivel::cache {

bool BuildPlatformParams(const TRunPara& para, std::vector<std::string>& AList, int APageSize, int APage) {
  std::string request;
  if (APage < 1) {
    request = "{\"comId\":\"" + para.comid + "\"}";
  } else {
    // For example, comid "C01", page 2 and size 300 give {"size":300,"comId":"C01","page":2}.
    request = "{\"size\":" + std::to_string(APageSize) + ",\"comId\":\"" + para.comid +
              "\",\"page\":" + std::to_string(APage) + "}";
  }
  const std::string ansi_request = Utf8ToAnsi(request);
  const std::string ansi_key = Utf8ToAnsi(para.deskey);
  // Base64 text, so ASCII: the same bytes in either code page.
  const std::string cipher = EnCode3DES(ansi_request.c_str(), ansi_key.c_str());
  const std::string sign = Sha1HexLower(cipher + Utf8ToAnsi(para.signkey));

  // Cleared so that lines left from an earlier use do not sit in front of the three.
  AList.clear();
  AList.push_back("applyId=" + UrlEncodeText(para.applyid));
  AList.push_back("cipInfo=" + UrlEncodeText(cipher));
  AList.push_back("sign=" + UrlEncodeText(sign));
  return true;
}

bool DecodePlatformReply(std::string_view AReply, std::string_view signkey, std::string& AContent) {
  AContent.clear();
  const auto reply = ParseJson(AReply);
  if (!reply) return false;
  const auto* status = JsonMember(*reply, "status");
  // JsonValueText makes 200 and "200" compare alike.
  if (status == nullptr || JsonValueText(*status) != "200") return false;

  const std::string content = JsonMemberText(*reply, "encryptContent");
  const std::string sign = JsonMemberText(*reply, "sign");
  // The comparison is exact, so the same hash in upper case is refused.
  if (Sha1HexLower(Utf8ToAnsi(content) + Utf8ToAnsi(signkey)) != sign) return false;

  std::string decoded = Base64DecodeText(content);
  if (!IsValidUtf8(decoded)) return false;
  AContent = std::move(decoded);
  return true;
}

bool UnwrapPreposeReply(std::string_view AReply, std::string& AData) {
  const auto reply = ParseJson(AReply);
  if (!reply) return false;
  const auto* code = JsonMember(*reply, "code");
  // On failure `AData` keeps whatever it held.
  if (code == nullptr || JsonValueText(*code) != "200") return false;
  AData = JsonMemberText(*reply, "data");
  return true;
}

}  // namespace brivel::cache
