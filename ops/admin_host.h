// AdminHost: the operators' side of one service process — the admin
// listener with /livez, /readyz, /metrics, /api/status and the dashboard at
// "/", and the service manager's notifications (READY, STATUS, WATCHDOG,
// STOPPING).
//
// It lives from before the first start-up attempt to after the run context
// is gone, so /readyz can say "starting" during the retry loop and
// "stopping" at the end. Once running, it is ready when the terminal ports
// are open, the log folder can be written (LogFolderFault) and the database
// answers; otherwise the one line says which. The run context is read only between OnStarted and
// BeginStopping, under a shared lock that BeginStopping takes exclusively
// (and keeps until EndStopping), so the context is never freed under a
// reader.
//
// Thread safety: Start, OnTurn, OnStarted, BeginStopping, EndStopping and
// Close are called from the service thread; the handlers run on the admin
// handler threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "endpoints/admin_server.h"
#include "ops/admin_settings.h"
#include "ops/status_view.h"

namespace brivel::ops {

class AdminHost {
 public:
  enum class Phase { kStarting, kRunning, kStopping };
  static constexpr int64_t kReadyCheckMs = 1000;     // the database is asked at most this often
  static constexpr int64_t kStatusPeriodMs = 30000;  // STATUS= to the service manager
  static constexpr int64_t kLoopStallMs = 10000;     // /livez fails when the loop has not turned for this long

  AdminHost(AdminSettings settings, std::string service_name);
  ~AdminHost();

  // Opens the listener (unless the port is 0) and logs the outcome; a port
  // that cannot be opened is logged and the service runs on without it.
  void Start();
  uint16_t Port() const;

  // The service loop turned (every 200 ms): feeds /livez and the watchdog,
  // and sends STATUS= every kStatusPeriodMs (during the start-up retries too).
  void OnTurn();
  // Start-up succeeded: the run context is complete; READY=1.
  void OnStarted();
  // STOPPING=1; waits for readers of the run context and keeps them out.
  void BeginStopping();
  void EndStopping();
  void Close();

  // The route handlers (tests call them without a network).
  void Livez(HttpResponse& rs) const;
  void Readyz(HttpResponse& rs);
  void MetricsPage(HttpResponse& rs);
  void Status(HttpResponse& rs);

  Readiness CheckReadiness();
  // A one-line gist for STATUS=: "运行中: 终端在线 3/12, 待写链接 0, 数据库 正常".
  std::string StatusGist();

 private:
  // Runs `fn` with the run context when it is complete and not stopping,
  // else with nullptr.
  void WithContext(const std::function<void(const TAppRunClass*)>& fn);
  std::string PhaseName() const;

  const AdminSettings settings_;
  const std::string service_name_;
  const int64_t started_ms_;
  std::unique_ptr<AdminServer> server_;

  std::atomic<Phase> phase_{Phase::kStarting};
  std::atomic<int64_t> last_turn_ms_;
  std::shared_mutex ctx_mu_;                           // shared: reading the run context
  std::unique_lock<std::shared_mutex> stopping_lock_;  // service thread only

  // Service thread only.
  int64_t last_status_ms_ = 0;
  int64_t last_watchdog_ms_ = 0;
  int64_t watchdog_every_ms_ = 0;  // 0: no watchdog asked for

  std::mutex ready_mu_;  // guards the cached check; never held across the query
  int64_t ready_at_ms_ = -1;
  Readiness ready_cache_;
  std::atomic<bool> checking_{false};
};

}  // namespace brivel::ops
