/*
 * Implements the shared fetch steps. A catalogue page is built into a signed form, posted, and its
 * reply checked and decoded by the upstream helpers. FetchCataloguePages repeats this page by
 * page, learning the page count from the first page and collecting each page's rows. The value
 * checks turn upstream members and texts into Currency, DateTime or cut text, or refuse them, and
 * replacement goes through the global pool as one batch.
 */
#include "cache/upstream_fetch.h"

#include <cmath>

#include "base/helpers.h"
#include "base/log.h"
#include "base/text.h"
#include "base/json_text.h"
#include "cache/upstream_helpers.h"

namespace brivel::cache {
namespace {

// More pages than any canteen's catalogue has; a larger "totalPages" is a
// fault of the answer, not a reason to post for hours.
constexpr int kMaxPages = 10000;

// Used only for the debug log: {"a=1","b=2"} gives "a=1&b=2".
std::string FormText(const std::vector<std::string>& form) {
  std::string text;
  for (const auto& line : form) {
    if (!text.empty()) text += '&';
    text += line;
  }
  return text;
}

}  // namespace

bool AloneSystem(const TRunPara& para) { return para.iPlat == 3; }

std::string PreposeStyleUrl(const TRunPara& para, std::string_view name) {
  if (AloneSystem(para)) {
    return para.Url_ZorelPlat + "/insideApi/api/" + std::string(name) + "?merchId=" + UrlEncodeText(para.sMerchId);
  }
  return para.Url_Prepose + "/prepose/api/" + std::string(name);
}

bool PostCatalogue(TConnLink& link, const TRunPara& para, const std::string& url, int page, std::string& reply,
                   std::string& content, std::string& err) {
  std::vector<std::string> form;
  BuildPlatformParams(para, form, kPlatformPageSize, page);
  GPlatLog().AddLog(llDebug, "发送数据 - " + FormText(form));
  content.clear();
  if (!link.SendInfo_Post(url, form, reply, err)) return false;
  // Cleared after a successful send, so a false return with an empty `err` means the reply failed
  // its check, not the transport.
  err.clear();
  return DecodePlatformReply(reply, para.signkey, content);
}

bool FetchCataloguePages(TConnLink& link, const TRunPara& para, std::string_view path, const CatalogueFetchTexts& texts,
                         std::vector<boost::json::value>& rows) {
  // Rows are cleared only here, so after a later failure `rows` still holds the earlier pages'
  // rows.
  rows.clear();
  const std::string url = para.url_dishs + std::string(path);
  const std::string title(texts.title);
  // Starts at 1 so that page 1 is always read; only page 1 can raise it.
  int total = 1;
  for (int page = 1; page <= total; ++page) {
    GPlatLog().AddLog(llDebug, title + " Page[" + std::to_string(page) + "] - " + url);
    std::string reply, content, err;
    if (!PostCatalogue(link, para, url, page, reply, content, err)) {
      if (!err.empty()) GPlatLog().AddLog(llWarning, std::string(texts.post_error) + err);
      return false;
    }
    if (content.empty()) {
      GPlatLog().AddLog(llWarning, "解码失败");
      return false;
    }
    GPlatLog().AddLog(llDebug, std::string(texts.content_label) + content);
    auto parsed = ParseJson(content);
    if (!parsed) return false;
    const boost::json::array* page_rows = nullptr;
    if (parsed->is_object()) {
      if (page == 1) {
        const auto* pages = JsonMember(*parsed, "totalPages");
        const auto n = pages == nullptr ? std::optional<double>(1) : JsonNumber(*pages);
        // Rejects a non-number, NaN, infinity, a fraction such as 2.5, or more than kMaxPages.
        // Zero, or a negative whole number like -3, passes and reads as one page.
        if (!n || !std::isfinite(*n) || *n > kMaxPages || *n != std::floor(*n)) {
          GPlatLog().AddLog(llError, title + " Err - totalPages: " + JsonMemberText(*parsed, "totalPages"));
          return false;
        }
        total = *n < 1 ? 1 : static_cast<int>(*n);
      }
      const auto* r = JsonMember(*parsed, "rows");
      if (r == nullptr || !r->is_array()) return false;
      page_rows = &r->get_array();
    } else if (parsed->is_array()) {
      page_rows = &parsed->get_array();
    } else {
      return false;
    }
    for (const auto& row : *page_rows) rows.push_back(row);
  }
  return true;
}

bool ReplaceInTransaction(const std::vector<db::BatchStatement>& statements) {
  return db::GSQLConnPool().SQLExecBatch(statements, false);
}

void LogEmptyAnswerKept(std::string_view what, size_t held) {
  GPlatLog().AddLog(llWarning, std::string(what) + " - 上游返回空数据，保留现有 " + std::to_string(held) + " 条");
}

std::optional<Currency> UpstreamAmount(const boost::json::value& row, std::string_view key,
                                       std::optional<Currency> absent) {
  const auto* m = JsonMember(row, key);
  if (m == nullptr || m->is_null()) return absent;
  const auto d = JsonNumber(*m);
  // A member that is present but negative, not a number or not finite gives nullopt, not `absent`;
  // for example, -1 is refused.
  if (!d || !std::isfinite(*d) || *d < 0) return std::nullopt;
  return Currency::TryFromDouble(*d);
}

std::optional<DateTime> ParseMealTime(std::string_view text) {
  const std::string t = Trim(text);
  if (auto d = DateTime::Parse(t)) return d;
  // A bare time of day: "hh:nn" or "hh:nn:ss", hours of one or two digits.
  int parts[3] = {0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (count < 3) {
    size_t digits = 0;
    int value = 0;
    // Each part takes at most two digits. In "123:00" the 3 ends the first part and, not being
    // ':', fails the parse.
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 2) {
      value = value * 10 + (t[i] - '0');
      ++i;
      ++digits;
    }
    // Only the hour may have one digit: "7:05" gives 7, 5, 0, but "7:5" fails.
    if (digits == 0 || (count > 0 && digits != 2)) return std::nullopt;
    parts[count++] = value;
    if (i == t.size()) break;
    if (t[i] != ':') return std::nullopt;
    ++i;
  }
  // A fourth part is refused here, because after "07:05:00:00" the index stops short of the end. A
  // lone "7" fails by its count.
  if (i != t.size() || count < 2) return std::nullopt;
  // Encoding on 1899-12-30 leaves only the time of day. Any range check of the parts, such as an
  // hour of 25, is left to TryEncode.
  return DateTime::TryEncode(1899, 12, 30, parts[0], parts[1], parts[2]);
}

bool IsIntegerText(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  // Eighteen digits always fit an int64, whose largest value has nineteen.
  if (text.empty() || text.size() > 18) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string MemberCut(const boost::json::value& row, std::string_view key, uint16_t width) {
  return TrimAndCut(JsonMemberText(row, key), width);
}

}  // namespace brivel::cache
