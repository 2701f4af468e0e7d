#include "daemon/service_loop.h"

#include "base/clock.h"
#include "base/log.h"

namespace brivel::host {

void ServiceLoop::Turn() {
  if (!started_) {
    if (counter_ == 0 && factory_ != nullptr) {
      std::string err;
      if (!factory_->Factory(err)) {
        GSysLog().AddLog(llEmergency, "GAppFactory.Factory Err - " + err);
        return;
      }
      GSysLog().AddLog(llEmergency, "GAppFactory.Factory Succ");
      started_ = true;
    }
    counter_ = (counter_ + 1) % kTurnsPerLook;
  }
  if (!started_ || factory_ == nullptr) return;
  const int64_t now = Clock().MonotonicMs();
  if (status_written_ && now - last_status_ms_ < kStatusPeriodMs) return;
  const std::string text = factory_->StatusText();
  if (text.empty()) return;
  GSysLog().AddLog(llEmergency, text);
  last_status_ms_ = now;
  status_written_ = true;
}

}  // namespace brivel::host
