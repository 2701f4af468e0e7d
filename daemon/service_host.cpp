#include "daemon/service_host.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace brivel::host {
namespace {

// Signals are taken by one thread with sigwait, so nothing runs in a signal
// handler and the service thread simply waits on a condition.
class SignalWatcher {
 public:
  SignalWatcher() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGHUP);
    sigaddset(&set_, SIGUSR2);  // our own wake-up at shutdown
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] { Watch(); });
  }
  ~SignalWatcher() {
    done_.store(true);
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
  }

  // Waits up to `ms` for a stop; true when the service must stop.
  bool WaitStop(int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop_; });
    return stop_;
  }

 private:
  void Watch() {
    while (!done_.load()) {
      int sig = 0;
      if (sigwait(&set_, &sig) != 0) continue;
      if (sig == SIGHUP) {
        ReopenLogs();
      } else if (sig == SIGTERM || sig == SIGINT) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          stop_ = true;
        }
        cv_.notify_all();
      }
    }
  }

  sigset_t set_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

void BlockServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR2);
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

int RunService(const CommandLine& cmd, const FactoryMaker& make_factory) {
  SignalWatcher signals;
  const uint64_t files = RaiseOpenFileLimit();
  GSysLog().AddLog(llMessage, "Open-file limit [" + std::to_string(files) + "]");
  GSysLog().AddLog(llEmergency, "ServiceCreate");
  GSysLog().AddLog(llHint, "Service-Name [" + cmd.name + "]");
  GSysLog().AddLog(llHint, "Service-DisplayName [" + cmd.display + "]");

  GSysLog().AddLog(llEmergency, "ServiceStart");
  std::unique_ptr<IAppFactory> factory = make_factory ? make_factory() : nullptr;
  ServiceLoop loop;
  loop.SetFactory(factory.get());

  GSysLog().AddLog(llEmergency, "ServiceExecute");
  while (!signals.WaitStop(ServiceLoop::kTurnMs)) loop.Turn();

  GSysLog().AddLog(llEmergency, "ServiceStop");
  loop.SetFactory(nullptr);
  factory.reset();
  GSysLog().AddLog(llEmergency, "ServiceDestroy");
  return 0;
}

}  // namespace brivel::host
