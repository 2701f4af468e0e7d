// TCommService: the two listening endpoints of the service and the routing of
// HTTP requests to the registered API methods.
//
// The HTTP server carries the gateway API (kGatewayPath) and the device API
// (kDevicePath); each has its own registry of handlers by lower-cased method
// name, each marked with where it runs (TRunOn): a handler whose work is only
// in memory may run on the HTTP server's I/O thread; any other runs on its
// handler pool. Every request first passes the route's "validation" handler (the
// gateway exempts exactly "brivel.info.reloadEX", and only for a caller on
// the loopback interface), then runs its method; anything not found, and the
// reserved name "validation" itself, is answered 404. A handler that throws is logged to
// GDeviceLog as "<method> Err - <message>" and answered 500. The TCP server
// hands accept, receive and disconnect events to the terminal link's
// callbacks.
//
// A port that cannot be opened is logged with the system's reason and tried
// again every port_retry_ms by a thread of the service's own until it opens
// or Stop: a port held for a moment by someone else's outgoing connection
// (both defaults lie in Linux's ephemeral range) must not leave the service
// deaf for the rest of its run. The failure is logged at once and then once
// a minute; the opening when it comes.
//
// Ownership: owns both servers and the retry thread; handlers are copied into
// the registries.
// Thread safety: RegHttpProc, RegSocketProc and SetRunContextCheck fill the
// object before Start (REQUIRES: not while started); afterwards Front,
// Dispatch and CallHttpProc run concurrently on the I/O and handler threads
// and only read.
// Dispatch counts each request to either route in metrics::Metrics() (route,
// method, answer code, duration) with atomics only.
// Start, Stop and SendData may be called from any thread but a handler's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "endpoints/http_server.h"
#include "endpoints/http_types.h"
#include "endpoints/tcp_server.h"

namespace brivel {

inline constexpr std::string_view kGatewayPath = "/gateway.do";
inline constexpr std::string_view kDevicePath = "/device.do";
// The one gateway method that skips the signature check, matched with case as
// sent, when it comes from the loopback interface; from elsewhere it is signed
// like any other.
inline constexpr std::string_view kUncheckedGatewayMethod = "brivel.info.reloadEX";
// The reserved registry name of each route's signature check.
inline constexpr std::string_view kValidationProc = "validation";

enum TAPIType { TAT_CLIENT, TAT_DEVICE };
enum TCallProcResult { TCPR_UNKNOW, TCPR_SUCC, TCPR_FAIL };

// A method handler writes its own answer into the response; its result only
// tells a signature check whether the request goes on.
using THttpRequest = std::function<bool(const HttpRequest& Request, HttpResponse& Response)>;

// Where a registered handler runs. kIoThread: it only reads and changes
// memory (caches whose locks are never held across a database or network
// call, a log line, an append to the journal that does not wait for the
// disk) and answers on the HTTP server's I/O thread; kHandlerPool: anything
// that may wait.
enum class TRunOn { kHandlerPool, kIoThread };

struct CommServiceOptions {
  HttpServerOptions http;
  TcpServerOptions tcp;
  std::string address = "0.0.0.0";  // where both servers listen
  int port_retry_ms = 3000;         // between two attempts to open a port that failed
};

// The answer's "code" for the request counters: the device answer's own,
// the gateway's "public_response" one, else the HTTP status ("404", "500",
// "503"), "none" for a 200 without a code, "other" for anything odd.
std::string_view AnswerCode(const HttpResponse& Response, bool gateway);

class TCommService {
 public:
  // Builds both servers and both registries; listens nowhere yet.
  static std::unique_ptr<TCommService> Create(uint16_t HttpPort, uint16_t SocketPort, CommServiceOptions options = {});
  TCommService(uint16_t HttpPort, uint16_t SocketPort, CommServiceOptions options = {});
  ~TCommService();  // Stop()
  TCommService(const TCommService&) = delete;
  TCommService& operator=(const TCommService&) = delete;

  // Stores the handler under the lower-cased name (a later registration of
  // the same name replaces it). Ignored for an empty name or no handler.
  void RegHttpProc(std::string_view URI, THttpRequest Proc, TAPIType AAPIType, TRunOn RunOn = TRunOn::kHandlerPool);
  // The TCP server's receive event on the I/O thread (TcpServer::SetInlineRecv);
  // set, it takes the place of RegSocketProc's OnRecvBuffer.
  void RegSocketInlineRecv(TOnRecvInline OnRecvInline);
  void RegSocketProc(TOnRecvBuffer OnRecvBuffer, TOnAccept OnAccept, TOnDisAccept OnDisAccept);
  // Whether the run context exists; without it every request is answered 404.
  void SetRunContextCheck(std::function<bool()> exists);

  // Trims and lower-cases the name, then runs its handler of that kind.
  TCallProcResult CallHttpProc(std::string_view ProcName, const HttpRequest& Request, HttpResponse& Response,
                               TAPIType AAPIType) const;

  // The HTTP server's front (HttpFront): on the I/O thread, answers what
  // needs no handler thread -- a wrong path, no run context, a failed
  // signature check, an unknown method, a kIoThread method -- and returns
  // the rest of the request for the handler pool otherwise. The validation
  // runs once, wherever it runs.
  HttpHandler Front(const HttpRequest& Request, HttpResponse& Response) const;
  // Front and then its rest on the calling thread; also called directly by tests.
  void Dispatch(const HttpRequest& Request, HttpResponse& Response) const;

  static constexpr int64_t kPortRetryLogMs = 60000;  // a failing port is logged once a minute

  // Opens whichever server is not open yet and logs each outcome to GSysLog.
  // A port that cannot be opened does not stop the other server; it is
  // retried in the background (above).
  void Start();
  // Disconnects every client and closes both servers (HTTP first).
  void Stop();
  bool Active() const { return FActive.load(); }

  bool HttpActive() const { return FHttpServer.Active(); }
  bool TcpActive() const { return FTcpServer.Active(); }
  // The ports listened on (useful when 0 was asked for), 0 when closed.
  uint16_t HttpPort() const { return FHttpServer.Port(); }
  uint16_t SocketPort() const { return FTcpServer.Port(); }

  // Queues bytes for a TCP connection; false when it is not open.
  bool SendData(LinkHandle handle, std::string_view bytes) { return FTcpServer.Send(handle, bytes); }
  TcpServer& Tcp() { return FTcpServer; }

 private:
  struct TProc {
    THttpRequest proc;
    TRunOn run_on = TRunOn::kHandlerPool;
  };
  using TProcList = std::unordered_map<std::string, TProc>;
  const TProcList& ListOf(TAPIType t) const { return t == TAT_DEVICE ? FProcListDevice : FProcListClient; }
  // The registered proc under the name (trimmed, lower-cased); null when none.
  const TProc* FindProc(std::string_view ProcName, TAPIType kind) const;
  // Runs one proc as a step of a request: an exception is logged under
  // `running` and answered 500 (false).
  static bool RunStep(const TProc& p, std::string_view running, const HttpRequest& Request, HttpResponse& Response);
  // Counts the finished request in the metrics.
  static void Count(const HttpRequest& Request, const HttpResponse& Response, bool gateway, bool known,
                    std::chrono::steady_clock::time_point start);

  enum Endpoint { kHttp = 0, kTcp = 1 };
  // One attempt to open `e`; logs as described above. `retry`: a later attempt.
  bool TryOpen(Endpoint e, bool retry);
  void RetryLoop(std::stop_token stop);
  void StopRetry();

  // Constant after construction.
  const uint16_t FHttpPortWanted;
  const uint16_t FSocketPortWanted;
  const std::string FAddress;
  const int FPortRetryMs;

  // Filled before Start, read-only while started.
  TProcList FProcListClient;
  TProcList FProcListDevice;
  std::function<bool()> FRunContextExists;

  HttpServer FHttpServer;
  TcpServer FTcpServer;
  std::atomic<bool> FActive{false};

  // Used by Start, Stop and the retry thread, one at a time (Stop joins it).
  struct PortAttempts {
    int failures = 0;
    int64_t last_logged_ms = 0;
  };
  PortAttempts FAttempts[2];
  std::mutex FRetryMu;
  std::condition_variable_any FRetryCv;
  std::jthread FRetryThread;  // declared last: stopped before the servers go
};

}  // namespace brivel
