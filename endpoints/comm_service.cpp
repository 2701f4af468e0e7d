/*
 * Routes HTTP requests on the device and gateway paths to procs registered by name, and counts
 * each answer by method and answer code. Front runs the cheap steps on the I/O thread and returns
 * a continuation when the signature check or the proc must run on the handler pool. Dispatch runs
 * both halves on the calling thread. Start tries the HTTP and TCP ports, and for any that fail a
 * retry thread tries again every FPortRetryMs; Stop joins that thread and then closes both
 * servers.
 */
#include "endpoints/comm_service.h"

#include <chrono>
#include <exception>

#include "base/clock.h"
#include "base/log.h"
#include "base/metrics.h"
#include "base/text.h"

namespace brivel {

namespace {

// Registries hold a few dozen names; room for all of them avoids rehashing.
constexpr size_t kRegistryBuckets = 331;

// Lookups trim and lowercase the name, so " GetInfo " finds a proc registered as "getinfo".
std::string ProcKey(std::string_view name) { return ToLowerAscii(Trim(name)); }

std::string PortLine(const char* what, uint16_t port, bool ok) {
  return std::string(what) + "端口[" + std::to_string(port) + "]" + (ok ? "开启成功" : "开启失败");
}

// The value of member `key` of the object at depth `depth` of a JSON answer
// (1: the top level; 2: inside the top-level member `outer`), when it is a
// string. A scan, not a parse: the answer is our own canonical text.
std::string_view StringMember(std::string_view json, std::string_view outer, std::string_view key) {
  // depth counts every brace and bracket, while in_outer marks being inside outer's object. For
  // {"public_response":{"code":"OK"}} with outer "public_response": the first key at depth 1 is
  // followed directly by '{', so in_outer is set. Then "code" at depth 2 with '"' right after the
  // colon returns OK. No whitespace is allowed between tokens, and the value ends at the next
  // quote.
  int depth = 0;
  bool in_outer = outer.empty();
  const int want = outer.empty() ? 1 : 2;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // Closing an object at the wanted depth leaves outer, so a later "code" key elsewhere is not
      // taken.
      if (depth == want && !outer.empty()) in_outer = false;
      --depth;
    } else if (c == '"') {
      size_t end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      // An unterminated string yields empty, which the caller treats as no code.
      if (end >= json.size()) return {};
      const std::string_view text = json.substr(i + 1, end - i - 1);
      const bool is_key = end + 1 < json.size() && json[end + 1] == ':';
      if (is_key && depth == 1 && !outer.empty()) {
        in_outer = text == outer && end + 2 < json.size() && json[end + 2] == '{';
      } else if (is_key && depth == want && in_outer && text == key && end + 2 < json.size() && json[end + 2] == '"') {
        const size_t vstart = end + 3;
        const size_t vend = json.find('"', vstart);
        return vend == std::string_view::npos ? std::string_view() : json.substr(vstart, vend - vstart);
      }
      // The scan jumps past the whole string, so braces inside text are not counted.
      i = end;
    }
  }
  return {};
}

bool PlainCode(std::string_view code) {
  // Only 1 to 16 characters of letters, digits, '_' or '-' count as plain, which keeps metric
  // labels short and simple.
  if (code.empty() || code.size() > 16) return false;
  for (char c : code) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

std::string RetryPeriod(int ms) {
  // For example, 5000 gives "5 s" and 1500 gives "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// A 200 answer with a plain code gives that code, and a 200 with any other code gives "other". A
// 200 with no code gives "none". Any other status gives "404", "500", "503" or "other", and the
// body is not read. The gateway answer's code is read inside public_response; the device answer's
// code is read at the top level.
std::string_view AnswerCode(const HttpResponse& Response, bool gateway) {
  if (Response.status == 200) {
    const std::string_view code =
        gateway ? StringMember(Response.body, "public_response", "code") : StringMember(Response.body, "", "code");
    if (PlainCode(code)) return code;
    if (!code.empty()) return "other";
  }
  switch (Response.status) {
    case 200:
      return "none";
    case 404:
      return "404";
    case 500:
      return "500";
    case 503:
      return "503";
    default:
      return "other";
  }
}

std::unique_ptr<TCommService> TCommService::Create(uint16_t HttpPort, uint16_t SocketPort, CommServiceOptions options) {
  return std::make_unique<TCommService>(HttpPort, SocketPort, std::move(options));
}

TCommService::TCommService(uint16_t HttpPort, uint16_t SocketPort, CommServiceOptions options)
    : FHttpPortWanted(HttpPort),
      FSocketPortWanted(SocketPort),
      FAddress(options.address),
      FPortRetryMs(options.port_retry_ms),
      FHttpServer(HttpFront([this](const HttpRequest& rq, HttpResponse& rs) { return Front(rq, rs); }), options.http),
      FTcpServer(options.tcp) {
  FProcListClient.reserve(kRegistryBuckets);
  FProcListDevice.reserve(kRegistryBuckets);
}

TCommService::~TCommService() { Stop(); }

void TCommService::RegHttpProc(std::string_view URI, THttpRequest Proc, TAPIType AAPIType, TRunOn RunOn) {
  // An empty URI or empty proc is ignored. The key is lowercased, and registering the same name
  // again replaces the entry.
  if (URI.empty() || !Proc) return;
  TProcList& list = AAPIType == TAT_DEVICE ? FProcListDevice : FProcListClient;
  list.insert_or_assign(ToLowerAscii(URI), TProc{std::move(Proc), RunOn});
}

void TCommService::RegSocketProc(TOnRecvBuffer OnRecvBuffer, TOnAccept OnAccept, TOnDisAccept OnDisAccept) {
  FTcpServer.SetCallbacks(std::move(OnRecvBuffer), std::move(OnAccept), std::move(OnDisAccept));
}

void TCommService::RegSocketInlineRecv(TOnRecvInline OnRecvInline) {
  FTcpServer.SetInlineRecv(std::move(OnRecvInline));
}

void TCommService::SetRunContextCheck(std::function<bool()> exists) { FRunContextExists = std::move(exists); }

const TCommService::TProc* TCommService::FindProc(std::string_view ProcName, TAPIType kind) const {
  const TProcList& list = ListOf(kind);
  const auto it = list.find(ProcKey(ProcName));
  return it == list.end() ? nullptr : &it->second;
}

TCallProcResult TCommService::CallHttpProc(std::string_view ProcName, const HttpRequest& Request,
                                           HttpResponse& Response, TAPIType AAPIType) const {
  const TProc* p = FindProc(ProcName, AAPIType);
  if (p == nullptr) return TCPR_UNKNOW;
  // Unlike RunStep, this calls the proc without catching its exceptions.
  return p->proc(Request, Response) ? TCPR_SUCC : TCPR_FAIL;
}

bool TCommService::RunStep(const TProc& p, std::string_view running, const HttpRequest& Request,
                           HttpResponse& Response) {
  // Any exception is logged to the device log under the running name and turned into a 500.
  // Returning false lets callers skip the proc after a failed check.
  try {
    return p.proc(Request, Response);
  } catch (const std::exception& e) {
    GDeviceLog().AddLog(llError, std::string(running) + " Err - " + e.what());
  } catch (...) {
    GDeviceLog().AddLog(llError, std::string(running) + " Err - unknown exception");
  }
  Response = HttpResponse::Error(500);
  return false;
}

void TCommService::Count(const HttpRequest& Request, const HttpResponse& Response, bool gateway, bool known,
                         std::chrono::steady_clock::time_point start) {
  // The method label is a registered name or "other", so clients cannot
  // grow the label set.
  const auto route = gateway ? metrics::Route::kGateway : metrics::Route::kDevice;
  const std::string key = known ? ProcKey(Request.Param("method")) : std::string();
  metrics::CountHttpRequest(route, known ? std::string_view(key) : std::string_view("other"),
                            AnswerCode(Response, gateway));
  // start is taken in Front, so when the continuation runs on the pool the duration includes the
  // wait in the queue.
  metrics::Metrics().http_duration[static_cast<size_t>(route)].ObserveMicros(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

HttpHandler TCommService::Front(const HttpRequest& Request, HttpResponse& Response) const {
  const std::string& path = Request.Path();
  const bool gateway = path == kGatewayPath;
  // Other paths return before start is taken and are not counted.
  if (!gateway && path != kDevicePath) {
    Response = HttpResponse::Error(404);
    return {};
  }
  const auto start = std::chrono::steady_clock::now();
  const TAPIType kind = gateway ? TAT_CLIENT : TAT_DEVICE;
  const std::string& method = Request.Param("method");
  // The signature check is registered under a name, but it is no method.
  const TProc* proc = ProcKey(method) == kValidationProc ? nullptr : FindProc(method, kind);
  const bool known = proc != nullptr;
  // Without a run-context check, or while it answers false, every request on the two paths is 404
  // but still counted.
  if (!FRunContextExists || !FRunContextExists()) {
    Response = HttpResponse::Error(404);
    Count(Request, Response, gateway, known, start);
    return {};
  }
  // The unsigned reload is for the back office on this machine only.
  const bool validate = !gateway || method != kUncheckedGatewayMethod || !Request.FromLoopback();
  const TProc* check = validate ? FindProc(kValidationProc, kind) : nullptr;
  // A check bound to the I/O thread runs here, and on failure its own response is the answer.
  if (check != nullptr && check->run_on == TRunOn::kIoThread) {
    if (!RunStep(*check, kValidationProc, Request, Response)) {
      Count(Request, Response, gateway, known, start);
      return {};
    }
    // Clearing check marks it done, so the continuation will not run it again.
    check = nullptr;
  }
  // With nothing left for the pool, the request finishes here. An unknown method gets 404 rather
  // than running anything.
  if (check == nullptr && (proc == nullptr || proc->run_on == TRunOn::kIoThread)) {
    if (proc != nullptr) {
      RunStep(*proc, method, Request, Response);
    } else {
      Response = HttpResponse::Error(404);
    }
    Count(Request, Response, gateway, known, start);
    return {};
  }
  // The continuation captures the proc pointers and start, reads the method again from rq, and
  // runs the pending check before the proc. A failed check keeps its own response.
  return [check, proc, gateway, known, start](const HttpRequest& rq, HttpResponse& rs) {
    if (check == nullptr || RunStep(*check, kValidationProc, rq, rs)) {
      if (proc != nullptr) {
        RunStep(*proc, rq.Param("method"), rq, rs);
      } else {
        rs = HttpResponse::Error(404);
      }
    }
    Count(rq, rs, gateway, known, start);
  };
}

void TCommService::Dispatch(const HttpRequest& Request, HttpResponse& Response) const {
  if (const HttpHandler rest = Front(Request, Response)) rest(Request, Response);
}

void TCommService::Start() {
  // Any earlier retry thread is joined first, so at most one runs.
  StopRetry();
  // Both ports are tried even when the first fails.
  const bool http_ok = TryOpen(kHttp, false);
  const bool tcp_ok = TryOpen(kTcp, false);
  // The service is marked active even with a port still closed; the retry thread opens it later.
  FActive = true;
  if (!http_ok || !tcp_ok) FRetryThread = std::jthread([this](std::stop_token stop) { RetryLoop(stop); });
}

bool TCommService::TryOpen(Endpoint e, bool retry) {
  const bool http = e == kHttp;
  const char* what = http ? "Http" : "TCP";
  const uint16_t wanted = http ? FHttpPortWanted : FSocketPortWanted;
  // A port already open counts as success, and its line is logged again only outside retries.
  if (http ? FHttpServer.Active() : FTcpServer.Active()) {
    if (!retry)
      GSysLog().AddLog(llError, PortLine(what, http ? FHttpServer.Port() : FTcpServer.Port(), true), kNoJournal);
    return true;
  }
  std::string reason;
  const bool ok = http ? FHttpServer.Open(wanted, FAddress, &reason) : FTcpServer.Open(wanted, FAddress, &reason);
  PortAttempts& a = FAttempts[e];
  if (ok) {
    // At start-up the service's summary names the ports; a late opening is news.
    GSysLog().AddLog(llError, PortLine(what, http ? FHttpServer.Port() : FTcpServer.Port(), true),
                     retry ? kJournalNotice : kNoJournal);
    // Success resets the failure count and the log time for the next outage.
    a = {};
    return true;
  }
  ++a.failures;
  const int64_t now = Clock().MonotonicMs();
  // Start logs every failure, with the port line first. During retries a failure is logged at most
  // once per kPortRetryLogMs, for example "(3 attempts; trying again every 5 s)" with FPortRetryMs
  // 5000.
  if (!retry || now - a.last_logged_ms >= kPortRetryLogMs) {
    if (!retry) GSysLog().AddLog(llError, PortLine(what, wanted, false));
    GSysLog().AddLog(llError, std::string(what) + " port " + std::to_string(wanted) + " cannot be opened: " + reason +
                                  " (" + std::to_string(a.failures) + (a.failures == 1 ? " attempt" : " attempts") +
                                  "; trying again every " + RetryPeriod(FPortRetryMs) + ")");
    a.last_logged_ms = now;
  }
  return false;
}

void TCommService::RetryLoop(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(FRetryMu);
      // The predicate is always false, so the wait lasts the full period and ends early only on a
      // stop request.
      FRetryCv.wait_for(lock, stop, std::chrono::milliseconds(FPortRetryMs), [] { return false; });
    }
    if (stop.stop_requested()) return;
    const bool http_ok = TryOpen(kHttp, true);
    const bool tcp_ok = TryOpen(kTcp, true);
    // The thread ends once both ports are open, and stays joinable until StopRetry joins it.
    if (http_ok && tcp_ok) return;
  }
}

void TCommService::StopRetry() {
  if (!FRetryThread.joinable()) return;
  // request_stop wakes the wait in RetryLoop, so join does not wait out a full period.
  FRetryThread.request_stop();
  FRetryThread.join();
}

void TCommService::Stop() {
  // The retry thread is stopped first so it cannot reopen a port after Close.
  StopRetry();
  FActive = false;
  if (FHttpServer.Active()) {
    // Open connections are dropped before the listener closes.
    FHttpServer.DisconnectAll();
    FHttpServer.Close();
  }
  if (FTcpServer.Active()) {
    FTcpServer.DisconnectAll();
    FTcpServer.Close();
  }
}

}  // namespace brivel
