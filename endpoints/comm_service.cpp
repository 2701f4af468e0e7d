#include "endpoints/comm_service.h"

#include <exception>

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

}  // namespace

std::unique_ptr<TCommService> TCommService::Create(uint16_t HttpPort, uint16_t SocketPort, CommServiceOptions options) {
  return std::make_unique<TCommService>(HttpPort, SocketPort, std::move(options));
}

TCommService::TCommService(uint16_t HttpPort, uint16_t SocketPort, CommServiceOptions options)
    : FHttpPortWanted(HttpPort),
      FSocketPortWanted(SocketPort),
      FAddress(options.address),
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
    // The unsigned reload is for the back office on this machine only.
    Route(Request, Response, TAT_CLIENT, Request.Param("method") != kUncheckedGatewayMethod || !Request.FromLoopback());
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
    // The signature check is registered under a name, but it is no method.
    if (ProcKey(method) == kValidationProc || CallHttpProc(method, Request, Response, kind) == TCPR_UNKNOW) {
      Response = HttpResponse::Error(404);
    }
  } catch (const std::exception& e) {
    GDeviceLog().AddLog(llError, std::string(running) + " Err - " + e.what());
    Response = HttpResponse::Error(500);
  } catch (...) {
    GDeviceLog().AddLog(llError, std::string(running) + " Err - unknown exception");
    Response = HttpResponse::Error(500);
  }
}

void TCommService::Start() {
  bool http_ok = FHttpServer.Active() || FHttpServer.Open(FHttpPortWanted, FAddress);
  GSysLog().AddLog(llError, PortLine("Http", http_ok ? FHttpServer.Port() : FHttpPortWanted, http_ok));
  bool tcp_ok = FTcpServer.Active() || FTcpServer.Open(FSocketPortWanted, FAddress);
  GSysLog().AddLog(llError, PortLine("TCP", tcp_ok ? FTcpServer.Port() : FSocketPortWanted, tcp_ok));
  FActive = true;
}

void TCommService::Stop() {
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
