#include "daemon/service_host.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"

namespace brivel::host {
namespace {

// The signals the host takes, blocked in every thread so that only the
// watcher receives them.
void ServiceSignalSet(sigset_t* set) {
  sigemptyset(set);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(set, sig);
}

// Signals are taken by one thread with sigwait, so nothing runs in a signal
// handler and the service thread simply waits on a condition.
class SignalWatcher {
 public:
  SignalWatcher() {
    ServiceSignalSet(&set_);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] {
      SetThreadName("signals");
      Watch();
    });
  }
  ~SignalWatcher() {
    done_.store(true);
    pthread_kill(thread_.native_handle(), SIGUSR2);  // wakes sigwait; not a continue once done_
    thread_.join();
  }

  // Waits up to `ms` for a stop; true when the service must stop.
  bool WaitStop(int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop_signal_ != 0; });
    return stop_signal_ != 0;
  }
  // The signal that asked for the stop (SIGTERM or SIGINT); 0 before.
  int StopSignal() {
    std::lock_guard<std::mutex> lock(mu_);
    return stop_signal_;
  }

 private:
  void Watch() {
    for (;;) {
      int sig = 0;
      if (sigwait(&set_, &sig) != 0) continue;
      if (done_.load()) return;
      switch (sig) {
        case SIGHUP:
          ReopenLogs();
          break;
        // Pause and continue are accepted and logged; the work goes on, as
        // the service has always done on a pause request.
        case SIGUSR1:
          GSysLog().AddLog(llEmergency, "ServicePause");
          break;
        case SIGUSR2:
          GSysLog().AddLog(llEmergency, "ServiceContinue");
          break;
        case SIGTERM:
        case SIGINT:
          Stop(sig);
          break;
        default:
          break;
      }
    }
  }

  void Stop(int sig) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_signal_ == 0) stop_signal_ = sig;
    }
    cv_.notify_all();
  }

  sigset_t set_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int stop_signal_ = 0;  // guarded by mu_
  std::thread thread_;
};

// Whether the whole system is going down: systemd then sends SIGTERM to every
// service, and the stop is a shutdown. Bounded, so a busy manager cannot hold
// the stop up for long.
bool SystemIsStopping() {
  FILE* p = popen("timeout 3 systemctl is-system-running 2>/dev/null", "r");
  if (p == nullptr) return false;
  char buf[64] = {};
  const bool read = std::fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  return read && std::string_view(buf).starts_with("stopping");
}

}  // namespace

void BlockServiceSignals() {
  sigset_t set;
  ServiceSignalSet(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

uint64_t RaiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<uint64_t>(lim.rlim_cur);
}

int RunService(const CommandLine& cmd, const FactoryMaker& make_factory, const HostHooks& hooks) {
  SignalWatcher signals;
  const uint64_t files = RaiseOpenFileLimit();
  GSysLog().AddLog(llMessage, "Open-file limit [" + std::to_string(files) + "]");
  GSysLog().AddLog(llEmergency, "ServiceCreate");
  GSysLog().AddLog(llHint, "Service-Name [" + cmd.name + "]");
  GSysLog().AddLog(llHint, "Service-DisplayName [" + cmd.display + "]");

  GSysLog().AddLog(llEmergency, "ServiceStart", kJournalNotice);
  if (hooks.before_start) hooks.before_start();
  std::unique_ptr<IAppFactory> factory = make_factory ? make_factory() : nullptr;
  ServiceLoop loop;
  loop.SetFactory(factory.get());

  GSysLog().AddLog(llEmergency, "ServiceExecute");
  while (!signals.WaitStop(ServiceLoop::kTurnMs)) {
    const bool was_started = loop.Started();
    loop.Turn();
    if (!was_started && loop.Started() && hooks.on_started) hooks.on_started();
    if (hooks.on_turn) hooks.on_turn();
  }
  SetRepeatCollapse(false);  // the counts of a start-up that never succeeded

  GSysLog().AddLog(llEmergency,
                   signals.StopSignal() == SIGTERM && SystemIsStopping() ? "ServiceShutdown" : "ServiceStop",
                   kJournalNotice);
  if (hooks.before_free) hooks.before_free();
  loop.SetFactory(nullptr);
  factory.reset();
  if (hooks.after_free) hooks.after_free();
  GSysLog().AddLog(llEmergency, "ServiceDestroy");
  return 0;
}

}  // namespace brivel::host
