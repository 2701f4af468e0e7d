#include "endpoints/comm_service.h"

#include <chrono>
#include <exception>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"

namespace brivel {

namespace {

// Registries hold a few dozen names; room for all of them avoids rehashing.
constexpr size_t kRegistryBuckets = 331;

std::string ProcKey(std::string_view name) { return ToLowerAscii(Trim(name)); }

std::string PortLine(const char* what, uint16_t port, bool ok) {
  return std::string(what) + "端口[" + std::to_string(port) + "]" + (ok ? "开启成功" : "开启失败");
}

std::string RetryPeriod(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::unique_ptr<TCommService> TCommService::Create(uint16_t HttpPort, uint16_t SocketPort, CommServiceOptions options) {
  return std::make_unique<TCommService>(HttpPort, SocketPort, std::move(options));
}

TCommService::TCommService(uint16_t HttpPort, uint16_t SocketPort, CommServiceOptions options)
    : FHttpPortWanted(HttpPort),
      FSocketPortWanted(SocketPort),
      FAddress(options.address),
      FPortRetryMs(options.port_retry_ms),
      FHttpServer([this](const HttpRequest& rq, HttpResponse& rs) { Dispatch(rq, rs); }, options.http),
      FTcpServer(options.tcp) {
  FProcListClient.reserve(kRegistryBuckets);
  FProcListDevice.reserve(kRegistryBuckets);
}

TCommService::~TCommService() { Stop(); }

void TCommService::RegHttpProc(std::string_view URI, THttpRequest Proc, TAPIType AAPIType) {
  if (URI.empty() || !Proc) return;
  TProcList& list = AAPIType == TAT_DEVICE ? FProcListDevice : FProcListClient;
  list.insert_or_assign(ToLowerAscii(URI), std::move(Proc));
}

void TCommService::RegSocketProc(TOnRecvBuffer OnRecvBuffer, TOnAccept OnAccept, TOnDisAccept OnDisAccept) {
  FTcpServer.SetCallbacks(std::move(OnRecvBuffer), std::move(OnAccept), std::move(OnDisAccept));
}

void TCommService::SetRunContextCheck(std::function<bool()> exists) { FRunContextExists = std::move(exists); }

TCallProcResult TCommService::CallHttpProc(std::string_view ProcName, const HttpRequest& Request,
                                           HttpResponse& Response, TAPIType AAPIType) const {
  const TProcList& list = ListOf(AAPIType);
  const auto it = list.find(ProcKey(ProcName));
  if (it == list.end()) return TCPR_UNKNOW;
  return it->second(Request, Response) ? TCPR_SUCC : TCPR_FAIL;
}

void TCommService::Dispatch(const HttpRequest& Request, HttpResponse& Response) const {
  if (!FRunContextExists || !FRunContextExists()) {
    Response = HttpResponse::Error(404);
    return;
  }
  const std::string& path = Request.Path();
  if (path == kGatewayPath) {
    Route(Request, Response, TAT_CLIENT, Request.Param("method") != kUncheckedGatewayMethod);
  } else if (path == kDevicePath) {
    Route(Request, Response, TAT_DEVICE, true);
  } else {
    Response = HttpResponse::Error(404);
  }
}

void TCommService::Route(const HttpRequest& Request, HttpResponse& Response, TAPIType kind, bool validate) const {
  const std::string& method = Request.Param("method");
  std::string_view running = kValidationProc;
  try {
    if (validate && CallHttpProc(kValidationProc, Request, Response, kind) == TCPR_FAIL) return;
    running = method;
    if (CallHttpProc(method, Request, Response, kind) == TCPR_UNKNOW) Response = HttpResponse::Error(404);
  } catch (const std::exception& e) {
    GDeviceLog().AddLog(llError, std::string(running) + " Err - " + e.what());
    Response = HttpResponse::Error(500);
  } catch (...) {
    GDeviceLog().AddLog(llError, std::string(running) + " Err - unknown exception");
    Response = HttpResponse::Error(500);
  }
}

void TCommService::Start() {
  StopRetry();
  const bool http_ok = TryOpen(kHttp, false);
  const bool tcp_ok = TryOpen(kTcp, false);
  FActive = true;
  if (!http_ok || !tcp_ok) FRetryThread = std::jthread([this](std::stop_token stop) { RetryLoop(stop); });
}

bool TCommService::TryOpen(Endpoint e, bool retry) {
  const bool http = e == kHttp;
  const char* what = http ? "Http" : "TCP";
  const uint16_t wanted = http ? FHttpPortWanted : FSocketPortWanted;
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
    a = {};
    return true;
  }
  ++a.failures;
  const int64_t now = Clock().MonotonicMs();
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
      FRetryCv.wait_for(lock, stop, std::chrono::milliseconds(FPortRetryMs), [] { return false; });
    }
    if (stop.stop_requested()) return;
    const bool http_ok = TryOpen(kHttp, true);
    const bool tcp_ok = TryOpen(kTcp, true);
    if (http_ok && tcp_ok) return;
  }
}

void TCommService::StopRetry() {
  if (!FRetryThread.joinable()) return;
  FRetryThread.request_stop();
  FRetryThread.join();
}

void TCommService::Stop() {
  StopRetry();
  FActive = false;
  if (FHttpServer.Active()) {
    FHttpServer.DisconnectAll();
    FHttpServer.Close();
  }
  if (FTcpServer.Active()) {
    FTcpServer.DisconnectAll();
    FTcpServer.Close();
  }
}

}  // namespace brivel
