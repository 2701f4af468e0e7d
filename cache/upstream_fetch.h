// What every upstream fetch of the base-data caches shares: the request
// addresses, the paged catalogue read, the checks of upstream values, and the
// replacement of a table in one transaction.
//
// A fetch reads and checks the whole answer first and only then replaces the
// table (one SQLExecBatch: delete, then the inserts) and, when that
// committed, the container under the cache's lock. A fetch that fails
// anywhere changes nothing. An empty answer where the cache holds rows is an
// upstream fault in a running canteen: the rows are kept and a warning
// logged.
//
// Every request goes through the caller's TConnLink; no cache lock is held
// while a request runs. Reentrant; log lines go to GPlatLog.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/currency.h"
#include "base/date_time.h"
#include "base/run_para.h"
#include "db/pool.h"
#include "platform/conn_link.h"

namespace brivel::cache {

// The face-payment platform stands alone (iPlat 3): prepose-style fetches go
// to its inside API instead of the prepose server.
bool AloneSystem(const TRunPara& para);

// The address of a prepose-style data request `name`: prepose mode
// Url_Prepose + "/prepose/api/" + name; stand-alone mode Url_ZorelPlat +
// "/insideApi/api/" + name + "?merchId=" + the URL-encoded merchant id.
std::string PreposeStyleUrl(const TRunPara& para, std::string_view name);

// The log texts of one paged catalogue fetch.
struct CatalogueFetchTexts {
  std::string_view title;          // "同步菜品信息": "<title> Page[%d] - %s", "<title> Err - %s"
  std::string_view post_error;     // "菜品更新：Http_post异常 - " (followed by the error text)
  std::string_view content_label;  // "菜品更新:" (followed by the content)
};

// Reads every page of the catalogue request `path` (page size 300): page 1
// tells the number of pages ("totalPages", 1 when absent); a content that is
// an array is the rows of a single page. `rows` gets the rows of all pages in
// order. False, logged, when a page cannot be sent, fails its check, is empty
// or has no "rows" array.
bool FetchCataloguePages(TConnLink& link, const TRunPara& para, std::string_view path, const CatalogueFetchTexts& texts,
                         std::vector<boost::json::value>& rows);

// One catalogue post of the form for `page` (below 1: without paging) to
// `url`. False with `err` set for a transport failure (empty `err`: the
// reply failed its check); `content` is the checked, decoded content.
bool PostCatalogue(TConnLink& link, const TRunPara& para, const std::string& url, int page, std::string& reply,
                   std::string& content, std::string& err);

// Runs the replacement statements in one transaction.
bool ReplaceInTransaction(const std::vector<db::BatchStatement>& statements);

// Logs that an empty answer left the `held` rows of `what` in place.
void LogEmptyAnswerKept(std::string_view what, size_t held);

// A price or measure from upstream: a number (or a numeric text) that is
// finite, not negative and fits a Currency, rounded to four decimals;
// nullopt otherwise. A missing member gives `absent`.
std::optional<Currency> UpstreamAmount(const boost::json::value& row, std::string_view key,
                                       std::optional<Currency> absent);

// A meal time from upstream: what DateTime::Parse reads, or a bare time of
// day "hh:nn" or "hh:nn:ss" (day 0). nullopt for anything else.
std::optional<DateTime> ParseMealTime(std::string_view text);

// True for a non-empty run of decimal digits (a device code or terminal
// number that goes to a numeric column), with an optional leading "-".
bool IsIntegerText(std::string_view text);

// A member's text, trimmed and cut to `width` characters (the column width).
std::string MemberCut(const boost::json::value& row, std::string_view key, uint16_t width);

}  // namespace brivel::cache
