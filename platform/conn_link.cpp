/*
 * Runs HTTP GET, URL-encoded form POST and multipart POST requests over a fixed pool of libcurl
 * easy handles, split into one set for plain http and one for https. Send picks the set from the
 * URL and leases a free slot under the mutex through GetPool, which then configures the handle
 * outside the lock through SetLinkParam. The transfer runs with callbacks filling a per-call
 * Transfer, and the handle is reset afterwards. The slot is then released, or given a fresh client
 * through ReSetSingleLink when the failure points at the connection. The mutex guards the slots
 * and config_; abort_at_ms_ is an atomic deadline that the progress callback of every transfer
 * reads, so one call can stop them all. The SendInfo_* wrappers check their inputs, turn
 * SendResult into the caller's error text and catch exceptions.
 */
#include "platform/conn_link.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/reply_text.h"

namespace brivel {
namespace {

// Long enough for any real redirect chain, short enough to end a loop quickly.
constexpr long kMaxRedirects = 15;

// Owning pointers for libcurl objects, so handles, header lists and MIME trees are freed on every
// exit path, exceptions included.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

void EnsureCurlGlobalInit() {
  // curl_global_init is not thread-safe in every build; the pool may be created late.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Forgets every option; the client's cookies survive.
void ResetClient(CURL* c) { curl_easy_reset(c); }

// A failed curl_easy_init yields an empty pointer; GetPool and GetCount skip slots whose client is
// empty.
CurlPtr NewClient() {
  EnsureCurlGlobalInit();
  return CurlPtr(curl_easy_init());
}

// curl_slist_append returns the list head, or null on failure with the old list untouched, so
// throwing here leaves the list still owned. The head is released before reset because, once the
// list is non-empty, grown is the same pointer, and reset would otherwise free the list it is
// about to keep.
void AppendLine(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

// An empty value adds no line at all, so a setting left unset produces no header.
void Append(SlistPtr& list, const std::string& name, const std::string& value) {
  if (!value.empty()) AppendLine(list, name + ": " + value);
}

// What one transfer collected from the wire.
struct Transfer {
  std::string body;
  size_t limit = 0;
  bool over_limit = false;
  std::string status_line;  // of the last response (redirects replace it)
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  // Checked before appending, so the body never grows past the limit: with limit 1000, a 900-byte
  // body and a 200-byte chunk, 1100 > 1000 sets over_limit and nothing is appended.
  if (t->body.size() + bytes > t->limit) {
    t->over_limit = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  std::string_view line(data, bytes);
  // libcurl hands each header line over separately; only status lines start with "HTTP/", and when
  // redirects are followed each new one overwrites the last.
  if (line.substr(0, 5) == "HTTP/") t->status_line = Trim(line);
  return bytes;
}

// Monotonic time, so an abort deadline is not moved by wall-clock changes.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libcurl calls this about once a second even while nothing arrives; non-zero aborts the
// transfer with CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Zero means no stop was requested. Example: AbortTransfersAfter(2000ms) at steady time 10000
  // stores 12000, so a callback at 11500 returns 0 and one at 12000 or later returns 1.
  const int64_t at = static_cast<const std::atomic<int64_t>*>(user)->load(std::memory_order_relaxed);
  return at != 0 && SteadyMs() >= at ? 1 : 0;
}

struct Failure {
  std::string message;
  bool connection_level = false;  // the client is replaced
};

std::string OverLimitMessage(size_t limit) { return fmt::format("Reply body exceeds {} bytes.", limit); }

// The messages the upstream code and the operators know from the HTTP client; the first
// two also mark the failures after which a client is not to be trusted again.
Failure ClassifyFailure(CURLcode code, const char* error_buffer, const Transfer& t, bool connected, long os_errno) {
  // The error buffer usually holds the more specific text; the generic code description is the
  // fallback.
  const std::string detail =
      (error_buffer != nullptr && error_buffer[0] != '\0') ? error_buffer : curl_easy_strerror(code);
  switch (code) {
    // The server sent nothing or closed mid-reply; both count as connection-level, so the client
    // is replaced.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return {"Connection Closed Gracefully.", true};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // The reset check comes first, so a reset is never reported as a graceful close.
      if (os_errno == ECONNRESET || ContainsIgnoreCase(detail, "reset")) return {"Connection reset by peer.", true};
      if (os_errno == EPIPE) return {"Connection Closed Gracefully.", true};
      if (ContainsIgnoreCase(detail, "closed")) return {"Connection Closed Gracefully.", true};
      // Any other send or receive error still marks the client for replacement.
      return {detail, true};
    case CURLE_OPERATION_TIMEDOUT:
      // connected comes from a non-zero connect time: a timeout after the connection was made is a
      // read timeout, one before it is a connect timeout.
      return {connected ? "Read timed out." : "Connect timed out.", false};
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED || ContainsIgnoreCase(detail, "refused")) return {"Connection refused.", false};
      return {detail, false};
    case CURLE_ABORTED_BY_CALLBACK:
      // The progress callback stopped the transfer because the deadline set by AbortTransfersAfter
      // passed.
      return {TConnLink::kAbortedMessage, false};
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
      // FILESIZE_EXCEEDED comes from the declared length checked against
      // CURLOPT_MAXFILESIZE_LARGE. A WRITE_ERROR is reported as over the limit only when OnBody
      // set the flag.
      if (t.over_limit || code == CURLE_FILESIZE_EXCEEDED) return {OverLimitMessage(t.limit), false};
      return {detail, false};
    default:
      return {detail, false};
  }
}

}  // namespace

// time is stamped at each lease and release; count counts leases since the client was last
// replaced, and generation rises with each replacement, so InspectSlot callers can tell a slot got
// a new client.
struct TConnLink::Slot {
  CurlPtr client;
  DateTime time;
  uint64_t count = 0;
  bool busy = false;
  uint64_t generation = 0;
};

// A snapshot taken under the lock: the slot's identity, its client and a copy of config_. headers
// must outlive the transfer because CURLOPT_HTTPHEADER keeps the list pointer.
struct TConnLink::Lease {
  int kind = kUpstreamHttp;
  int index = -1;
  CURL* client = nullptr;
  Config config;
  Method method = Method::kGet;
  SlistPtr headers;
};

// Every kind gets kSlotsPerKind slots, each with its own client created up front.
TConnLink::TConnLink(int iPlat, ConnLinkOptions options) : options_(options) {
  config_.iPlat = iPlat;
  for (auto& slots : slots_) {
    slots.resize(kSlotsPerKind);
    for (Slot& s : slots) s.client = NewClient();
  }
}

TConnLink::~TConnLink() = default;

// Only leases taken afterwards see the change, because GetPool copies config_ into each lease.
bool TConnLink::InitParam(const TRunPara& para) {
  std::lock_guard lock(mu_);
  config_.iPlat = para.iPlat;
  config_.ssl_verify = para.iSslVerify != 0;
  config_.ca_file = para.sCAFile;
  return true;
}

void TConnLink::AbortTransfersAfter(std::chrono::milliseconds grace) {
  // The max keeps a zero or negative grace from making a deadline in the past. compare_exchange
  // only succeeds while the value is 0, so later calls cannot move an existing deadline.
  const int64_t at = SteadyMs() + std::max<int64_t>(1, grace.count());
  int64_t none = 0;
  abort_at_ms_.compare_exchange_strong(none, at);  // the first stop decides
}

std::string TConnLink::GetCount() const {
  // Slots whose client is empty are counted in neither total.
  int all = 0;
  int free = 0;
  {
    std::lock_guard lock(mu_);
    for (const auto& slots : slots_) {
      for (const Slot& s : slots) {
        if (!s.client) continue;
        ++all;
        if (!s.busy) ++free;
      }
    }
  }
  return fmt::format("httplink all:{} free:{}", all, free);
}

TConnLink::SlotState TConnLink::InspectSlot(int kind, int index) const {
  std::lock_guard lock(mu_);
  // Kinds other than 0 and 1, or an index out of range, give a default SlotState.
  if (kind < 0 || kind > 1 || index < 0 || index >= kSlotsPerKind) return {};
  const Slot& s = slots_[kind][index];
  return {s.client != nullptr, s.busy, s.count, s.time, s.generation};
}

// Takes the lowest-index slot that is idle and has a client. It relies on the caller passing a
// Lease whose client is null, since that is how "no slot found" is detected.
bool TConnLink::GetPool(int kind, Lease& lease) {
  try {
    {
      std::lock_guard lock(mu_);
      auto& slots = slots_[kind];
      for (int i = 0; i < kSlotsPerKind; ++i) {
        Slot& s = slots[i];
        if (s.busy || !s.client) continue;
        s.busy = true;
        ++s.count;
        s.time = Clock().Now();
        lease.kind = kind;
        lease.index = i;
        lease.client = s.client.get();
        lease.config = config_;
        break;
      }
    }
    if (lease.client == nullptr) {
      GPlatLog().AddLog(llError, "获取HttpClient失败 - 连接池已无空闲链接");
      return false;
    }
    // The slot is ours now, so its settings are applied outside the lock.
    SetLinkParam(kind, lease);
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("TConnLink.GetPool 异常") + e.what());
    // If the slot was already marked busy, it is handed back so an exception does not leak it.
    if (lease.client != nullptr) ReleaseLink(lease);
    lease.client = nullptr;
    return false;
  }
}

// The slot is released only while it still holds the lease's client. A lease whose slot was
// replaced in the meantime therefore cannot free the new client's slot.
bool TConnLink::ReleaseLink(const Lease& lease) {
  bool found = false;
  {
    std::lock_guard lock(mu_);
    if (lease.index >= 0 && lease.index < kSlotsPerKind) {
      Slot& s = slots_[lease.kind][lease.index];
      if (s.client.get() == lease.client && lease.client != nullptr) {
        s.busy = false;
        s.time = Clock().Now();
        found = true;
      }
    }
  }
  if (!found) GPlatLog().AddLog(llError, "释放HttpClient失败");
  return found;
}

bool TConnLink::ReSetSingleLink(const Lease& lease) {
  try {
    // The new handle is created before locking, so allocation does not happen under the mutex.
    CurlPtr fresh = NewClient();
    CurlPtr old;
    {
      std::lock_guard lock(mu_);
      if (lease.index >= 0 && lease.index < kSlotsPerKind && lease.client != nullptr) {
        Slot& s = slots_[lease.kind][lease.index];
        if (s.client.get() == lease.client) {
          old = std::move(s.client);
          s.client = std::move(fresh);
          s.time = DateTime();
          s.count = 0;
          // Clearing busy here also releases the slot; the caller must not call ReleaseLink
          // afterwards.
          s.busy = false;
          ++s.generation;
        }
      }
    }
    // If the slot no longer holds this lease's client, nothing is swapped and fresh is freed on
    // return.
    if (!old) {
      GPlatLog().AddLog(llError, "HttpClient重置...Fail");
      return false;
    }
    // The old handle is freed outside the lock; its connection is already gone.
    old.reset();
    GPlatLog().AddLog(llError, "HttpClient重置...Succ");
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llEmergency, fmt::format("TConnLink.ReSetSingleLink 异常 - {}", e.what()));
    return false;
  }
}

bool TConnLink::SetLinkParam(int kind, Lease& lease) {
  if (lease.client == nullptr) return false;
  return LogFailure(GPlatLog(), llAlert, "TConnLink.SetLinkParam 异常 - ", [&] {
    CURL* c = lease.client;
    // Reset first, so no option from the previous lease carries over; headers.reset then frees the
    // previous lease's list.
    ResetClient(c);
    SlistPtr& headers = lease.headers;
    headers.reset();

    // Set for every client whatever the platform: bounded waits, one request per
    // connection, and the TLS policy of the installation.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout_ms));
    // The overall limit is the sum of both: for example, 5000 ms connect plus 30000 ms read allows
    // 35000 ms for the whole transfer.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout_ms) + static_cast<long>(options_.read_timeout_ms));
    // Each request opens a new connection and closes it afterwards.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, lease.config.ssl_verify ? 1L : 0L);
    // A value of 2 makes libcurl check that the certificate matches the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, lease.config.ssl_verify ? 2L : 0L);
    // The system store stays in use through libcurl's CA path (/etc/ssl/certs on Debian),
    // so the file adds trusted CAs rather than replacing them.
    if (!lease.config.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, lease.config.ca_file.c_str());

    // Settings depend on the platform and on the kind; without a header set, only form posts get a
    // content type.
    const UpstreamSettings s = UpstreamSettingsFor(lease.config.iPlat, kind);
    if (s.has_header_set) {
      curl_easy_setopt(c, CURLOPT_USERAGENT, s.user_agent.c_str());
      if (s.follow_redirects) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
      }
      // An empty cookie line starts the cookie engine without a cookie file: the file list
      // CURLOPT_COOKIEFILE keeps would be lost (and leaked) by the next reset in libcurl 7.88.
      if (s.cookies) curl_easy_setopt(c, CURLOPT_COOKIELIST, "Set-Cookie:");
      if (s.accept_encoding) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, s.accept_encoding->c_str());
      // A multipart body names its own boundary in the content type.
      if (lease.method != Method::kMultipart) Append(headers, "Content-Type", s.content_type);
      Append(headers, "Accept", s.accept);
      Append(headers, "Accept-Charset", s.accept_charset);
      Append(headers, "Accept-Language", s.accept_language);
      Append(headers, "Cache-Control", s.cache_control);
      Append(headers, "Connection", s.connection);
    } else if (lease.method == Method::kForm) {
      Append(headers, "Content-Type", "application/x-www-form-urlencoded");
    }
    // Upstreams do not answer "100 Continue"; waiting for it would only add a second.
    AppendLine(headers, "Expect:");
    // The list stays owned by the lease, which lives until Send returns.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    return true;
  });
}

namespace {

// Each form part becomes one MIME part. A charset without a type defaults the type to text/plain:
// a charset "utf-8" alone gives "text/plain; charset=utf-8", while "application/json" with "gbk"
// gives "application/json; charset=gbk".
MimePtr BuildMime(CURL* c, const MultipartForm& form) {
  MimePtr mime(curl_mime_init(c));
  if (!mime) throw std::bad_alloc();
  for (const MultipartPart& p : form.Parts()) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (part == nullptr) throw std::bad_alloc();
    curl_mime_name(part, p.name.c_str());
    curl_mime_data(part, p.content.data(), p.content.size());
    if (!p.file_name.empty()) curl_mime_filename(part, p.file_name.c_str());
    std::string type = p.content_type;
    if (!p.charset.empty()) type = (type.empty() ? std::string("text/plain") : type) + "; charset=" + p.charset;
    if (!type.empty()) curl_mime_type(part, type.c_str());
    if (!p.transfer_encoding.empty()) curl_mime_encoder(part, p.transfer_encoding.c_str());
  }
  return mime;
}

// A string list's text as the callers log it: every line ends with a line break.
std::string ListText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  return text;
}

// Joins the lines as given, with no encoding: {"a=1","b=2"} gives "a=1&b=2", and an empty list
// gives an empty body.
std::string JoinForm(const std::vector<std::string>& lines) {
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body += '&';
    body += lines[i];
  }
  return body;
}

}  // namespace

TConnLink::SendResult TConnLink::Send(Method method, const std::string& url, const std::string& body,
                                      const MultipartForm* form, std::string& sOut, std::string& message) {
  // Any case-insensitive "https:" anywhere in the URL selects the https pool.
  const int kind = ContainsIgnoreCase(url, "https:") ? kUpstreamHttps : kUpstreamHttp;
  Lease lease;
  lease.method = method;
  // The method is set before leasing because SetLinkParam picks the Content-Type header by method.
  if (!GetPool(kind, lease)) return SendResult::kNoClient;

  Transfer t;
  t.limit = options_.max_reply_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode code = CURLE_OK;
  long status = 0;
  curl_off_t connect_us = 0;
  long os_errno = 0;
  std::string content_type;
  CURL* c = lease.client;
  try {
    MimePtr mime;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // Lets libcurl refuse a reply whose declared length is already too large; OnBody still catches
    // bodies with no declared length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    // Every transfer watches the same pool-wide deadline.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &abort_at_ms_);
    switch (method) {
      case Method::kGet:
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        break;
      case Method::kForm:
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        break;
      case Method::kMultipart:
        mime = BuildMime(c, *form);
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
        break;
    }
    code = curl_easy_perform(c);
    // These are read even after a failure; the status stays 0 when no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_us);
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) content_type = type;
    // The handle must not keep pointers to this frame while it waits in the pool.
    ResetClient(c);
  } catch (...) {
    ResetClient(c);
    ReleaseLink(lease);
    throw;
  }

  // Only 2xx counts as success, so a redirect that is not followed ends up as a failure carrying
  // its status line.
  if (code == CURLE_OK && status >= 200 && status < 300) {
    // The body is converted using the reply's content type.
    sOut = ReplyTextToUtf8(std::move(t.body), content_type);
    ReleaseLink(lease);
    return SendResult::kDone;
  }
  Failure f;
  if (code == CURLE_OK) {
    // A refused request, as the HTTP client reports it: the status line.
    f.message = t.status_line.empty() ? fmt::format("HTTP/1.1 {}", status) : t.status_line;
  } else {
    f = ClassifyFailure(code, error_buffer, t, connect_us > 0, os_errno);
  }
  message = f.message;
  GPlatLog().AddLog(
      llAlert, fmt::format("TConnLink.{} Err1:{}", method == Method::kGet ? "SendInfo_Get" : "SendInfo_Post", message));
  if (f.connection_level) {
    // The slot is handed back with its new client, so the old one is not given back.
    ReSetSingleLink(lease);
  } else {
    ReleaseLink(lease);
  }
  return SendResult::kFailed;
}

// Both outputs are cleared first; true comes only with a 2xx reply. Exceptions from Send are
// logged and turned into false with their text in sErr.
bool TConnLink::SendInfo_Get(const std::string& sFunction, std::string& sOut, std::string& sErr) {
  sOut.clear();
  sErr.clear();
  if (sFunction.empty()) {
    sErr = "传入URL为空";
    return false;
  }
  try {
    std::string message;
    switch (Send(Method::kGet, sFunction, {}, nullptr, sOut, message)) {
      case SendResult::kNoClient:
        sErr = "申请的Client.fIdhttp为空.";
        return false;
      case SendResult::kDone:
        return true;
      case SendResult::kFailed:
        sErr = message;
        return false;
    }
  } catch (const std::exception& e) {
    sOut.clear();
    sErr = e.what();
    GPlatLog().AddLog(llAlert, fmt::format("TConnLink.SendInfo_Get Err2:{}", sErr));
  }
  return false;
}

bool TConnLink::SendInfo_Post(const std::string& sFunction, const std::vector<std::string>* sSend, std::string& sOut,
                              std::string& sErr) {
  sOut.clear();
  sErr.clear();
  if (sFunction.empty()) {
    sErr = "传入URL为空.";
    return false;
  }
  if (sSend == nullptr) {
    sErr = "传入参数对象不存在.";
    return false;
  }
  try {
    std::string message;
    // When no slot is free, sErr stays empty and only the pool counts are logged.
    switch (Send(Method::kForm, sFunction, JoinForm(*sSend), nullptr, sOut, message)) {
      case SendResult::kNoClient:
        GPlatLog().AddLog(llAlert, "TConnLink连接池获取连接异常 - " + GetCount());
        return false;
      case SendResult::kDone:
        return true;
      case SendResult::kFailed:
        // The error carries the message, the URL and every form line, each ending with CRLF.
        sErr = fmt::format("Err:{} - {} {}", message, sFunction, ListText(*sSend));
        return false;
    }
  } catch (const std::exception& e) {
    sOut.clear();
    sErr = e.what();
    GPlatLog().AddLog(llAlert, fmt::format("TConnLink.SendInfo_Post Err2:{}", sErr));
  }
  return false;
}

// Same flow as SendInfo_Post, but the parts go out as a multipart body built from sParams, and the
// error text omits the form contents.
bool TConnLink::SendInfo_Post_formatdata(const std::string& sFunction, const MultipartForm* sParams, std::string& sOut,
                                         std::string& sErr) {
  sOut.clear();
  sErr.clear();
  if (sFunction.empty()) {
    sErr = "传入URL为空.";
    return false;
  }
  if (sParams == nullptr) {
    sErr = "传入参数对象不存在.";
    return false;
  }
  try {
    std::string message;
    switch (Send(Method::kMultipart, sFunction, {}, sParams, sOut, message)) {
      case SendResult::kNoClient:
        GPlatLog().AddLog(llAlert, "TConnLink连接池获取连接异常 - " + GetCount());
        return false;
      case SendResult::kDone:
        return true;
      case SendResult::kFailed:
        sErr = fmt::format("Err:{} - {}", message, sFunction);
        return false;
    }
  } catch (const std::exception& e) {
    sOut.clear();
    sErr = e.what();
    GPlatLog().AddLog(llAlert, fmt::format("TConnLink.SendInfo_Post Err2:{}", sErr));
  }
  return false;
}

}  // namespace brivel
