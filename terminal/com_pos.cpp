#include "terminal/com_pos.h"

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "base/thread_name.h"

namespace brivel {

namespace asio = boost::asio;
using boost::system::error_code;

struct TCOMPos::Impl {
  using RxBuffer = std::array<uint8_t, kInputBufferBytes>;

  explicit Impl(Receiver r) : receiver(std::move(r)) {}

  // Runs `f` on the event thread and waits for its result (inline when
  // already there), so the port object is only ever touched by that thread.
  template <typename F>
  auto OnEventThread(F f) -> decltype(f()) {
    if (io.get_executor().running_in_this_thread()) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto done = task.get_future();
    asio::post(io, [&task] { task(); });
    return done.get();
  }

  void EnsureStarted() {
    std::lock_guard lock(start_mu);
    if (thread.joinable()) return;
    work.emplace(asio::make_work_guard(io));
    thread = std::thread([this] {
      SetThreadName("com-pos");
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          GDeviceLog().AddLog(llError, std::string("TCOMPos.Run Err - ") + e.what());
        }
      }
    });
  }

  void Stop() {
    {
      std::lock_guard lock(start_mu);
      if (!thread.joinable()) return;
    }
    OnEventThread([this] { DoClose(); });
    work.reset();
    io.stop();
    thread.join();
  }

  bool Current(uint64_t gen) {
    std::lock_guard lock(mu);
    return open && generation == gen;
  }

  // --- event thread only ---

  bool DoOpen(const std::string& path, unsigned rate) {
    {
      std::lock_guard lock(mu);
      if (open) return false;
    }
    error_code ec;
    port.open(path, ec);
    if (ec) return false;
    port.set_option(asio::serial_port_base::baud_rate(rate), ec);
    if (!ec) port.set_option(asio::serial_port_base::character_size(8), ec);
    if (!ec) port.set_option(asio::serial_port_base::parity(asio::serial_port_base::parity::none), ec);
    if (!ec) port.set_option(asio::serial_port_base::stop_bits(asio::serial_port_base::stop_bits::one), ec);
    if (!ec) port.set_option(asio::serial_port_base::flow_control(asio::serial_port_base::flow_control::none), ec);
    if (ec) {
      port.close(ec);
      return false;
    }
    uint64_t gen;
    {
      std::lock_guard lock(mu);
      open = true;
      gen = ++generation;
    }
    // A buffer per opening: a receiver that reopens the port must not have
    // the block it is still reading overwritten by the new port's first read.
    StartRead(gen, std::make_shared<RxBuffer>());
    return true;
  }

  void DoClose() {
    {
      std::lock_guard lock(mu);
      if (!open) return;
      open = false;
      ++generation;
      writes.clear();
      queued_bytes = 0;
      writing = false;
    }
    error_code ec;
    port.close(ec);
    write_timer.cancel();
  }

  // An event-driven read has nothing to time out: it returns whatever the
  // port has as soon as it has any, and a partial frame waits in the link's
  // queue for the rest.
  void StartRead(uint64_t gen, std::shared_ptr<RxBuffer> rx) {
    port.async_read_some(asio::buffer(*rx), [this, gen, rx](const error_code& ec, size_t n) {
      if (!Current(gen)) return;
      if (ec == asio::error::operation_aborted) {  // a timed-out write cancelled it
        StartRead(gen, rx);
        return;
      }
      if (ec) {
        // The device is gone (unplugged, hung up); reading stops until the
        // port is closed and opened again.
        GDeviceLog().AddLog(llError, "TCOMPos.RecvData Err - " + ec.message());
        return;
      }
      try {
        if (n > 0) receiver(std::span<const uint8_t>(rx->data(), n));
      } catch (const std::exception& e) {
        GDeviceLog().AddLog(llError, std::string("TCOMPos.RecvData Err - ") + e.what());
      } catch (...) {
        GDeviceLog().AddLog(llError, "TCOMPos.RecvData Err - unknown exception");
      }
      if (Current(gen)) StartRead(gen, rx);
    });
  }

  void WriteNext(uint64_t gen) {
    auto frame = std::make_shared<std::vector<uint8_t>>();
    {
      std::lock_guard lock(mu);
      if (!open || generation != gen) return;
      if (writes.empty()) {
        writing = false;
        return;
      }
      *frame = std::move(writes.front());
      writes.pop_front();
    }
    const uint64_t seq = ++write_seq;
    write_timer.expires_after(std::chrono::milliseconds(
        static_cast<int64_t>(kWriteTimeoutPerByteMs) * static_cast<int64_t>(frame->size()) + kWriteTimeoutConstantMs));
    write_timer.async_wait([this, gen, seq](const error_code& ec) {
      if (ec || seq != write_seq || write_done == seq || !Current(gen)) return;
      error_code ignored;
      port.cancel(ignored);
    });
    asio::async_write(port, asio::buffer(*frame), [this, gen, seq, frame](const error_code& ec, size_t) {
      write_done = seq;
      write_timer.cancel();
      {
        std::lock_guard lock(mu);
        if (!open || generation != gen) return;
        queued_bytes -= frame->size();
      }
      if (ec) GDeviceLog().AddLog(llError, "TCOMPos.SenData Err - " + ec.message());
      WriteNext(gen);
    });
  }

  // Constant after construction.
  const Receiver receiver;

  // The event loop and the port; the port and the timer are touched only on
  // the event thread.
  asio::io_context io;
  asio::serial_port port{io};
  asio::steady_timer write_timer{io};
  uint64_t write_seq = 0;   // the frame being written
  uint64_t write_done = 0;  // the last frame whose write has finished

  // Guarded by start_mu.
  std::mutex start_mu;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;

  // Guarded by mu (read by SenData and IsOpen on any thread).
  mutable std::mutex mu;
  bool open = false;
  uint64_t generation = 0;  // one per opening; stale completions compare it
  std::deque<std::vector<uint8_t>> writes;
  size_t queued_bytes = 0;  // waiting plus being written
  bool writing = false;     // a WriteNext chain is running
};

TCOMPos::TCOMPos(Receiver receiver) : impl_(std::make_unique<Impl>(std::move(receiver))) {}

TCOMPos::~TCOMPos() { impl_->Stop(); }

std::string TCOMPos::DevicePath(uint8_t AComPort, std::string_view sDevice) {
  if (!sDevice.empty()) return std::string(sDevice);
  if (AComPort == 0) return {};
  return "/dev/ttyS" + std::to_string(AComPort - 1);
}

unsigned TCOMPos::BaudRateOf(std::string_view sBaudRate) {
  const std::optional<int64_t> rate = ParseInt64(sBaudRate);
  if (!rate || *rate <= 0 || *rate > std::numeric_limits<unsigned>::max()) return kDefaultBaudRate;
  return static_cast<unsigned>(*rate);
}

bool TCOMPos::OpenPort(uint8_t AComPort, std::string_view sBaudRate, std::string_view sDevice) {
  if (AComPort == 0) return false;
  const std::string path = DevicePath(AComPort, sDevice);
  const unsigned rate = BaudRateOf(sBaudRate);
  impl_->EnsureStarted();
  return impl_->OnEventThread([&] { return impl_->DoOpen(path, rate); });
}

void TCOMPos::ClosePort() {
  {
    std::lock_guard lock(impl_->start_mu);
    if (!impl_->thread.joinable()) return;
  }
  impl_->OnEventThread([this] { impl_->DoClose(); });
}

bool TCOMPos::SenData(std::span<const uint8_t> ABuffer) {
  if (ABuffer.empty()) return false;
  uint64_t gen;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->open) return false;
    if (impl_->queued_bytes > 0 && impl_->queued_bytes + ABuffer.size() > kOutputBufferBytes) return false;
    impl_->writes.emplace_back(ABuffer.begin(), ABuffer.end());
    impl_->queued_bytes += ABuffer.size();
    if (impl_->writing) return true;
    impl_->writing = true;
    gen = impl_->generation;
  }
  asio::post(impl_->io, [impl = impl_.get(), gen] { impl->WriteNext(gen); });
  return true;
}

bool TCOMPos::IsOpen() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open;
}

}  // namespace brivel
