// tcp_load: many simulated dining tables against a hub's TCP port.
//
// Every terminal connects, shakes hands as its own serial number, then runs a
// closed loop of heartbeats and dish requests (one request in flight per
// terminal) until it has made --requests round trips or --seconds have passed
// since the loop phase began. Prints one line of figures: round trips per
// second of the loop phase and the latency percentiles.
//
//   tcp_load --port P [--host 127.0.0.1] [--terminals 1000] [--requests 200]
//            [--seconds 60] [--threads 2] [--sn-prefix 0C1A2B3E] [--pos-base 1000]
//
// Serial numbers are <prefix><index as 4 hex digits>, POS ids pos-base + index.
// The frames are built here, independently of the hub's code, so the hub's
// answers are checked against an outside reading of the protocol: a frame
// that fails its sums counts as an error.
//
// Standalone: Boost.Asio (header-only) and the standard library.
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  int terminals = 1000;
  int requests = 200;
  int seconds = 60;
  int threads = 2;
  std::string sn_prefix = "0C1A2B3E";
  int pos_base = 1000;
};

// Command frame AA LEN 00 CMD POS(2) payload sum, wrapped in a transport frame.
Bytes Transport(uint8_t command, uint16_t pos, const Bytes& payload) {
  Bytes cmd = {0xAA,    static_cast<uint8_t>(payload.size() + 5), 0x00,
               command, static_cast<uint8_t>(pos >> 8),           static_cast<uint8_t>(pos)};
  cmd.insert(cmd.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  for (size_t i = 2; i < cmd.size(); ++i) sum = static_cast<uint8_t>(sum + cmd[i]);
  cmd.push_back(sum);
  const size_t l = cmd.size() + 1;
  Bytes t = {0xAA, static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l), 0, 0, 0, 0, 0, 0};
  uint8_t head = 0;
  for (const uint8_t b : t) head = static_cast<uint8_t>(head + b);
  t.push_back(head);
  t.insert(t.end(), cmd.begin(), cmd.end());
  uint8_t tail = 0;
  for (const uint8_t b : cmd) tail = static_cast<uint8_t>(tail + b);
  t.push_back(tail);
  return t;
}

// A complete transport frame whose sums hold.
bool FrameOk(const uint8_t* f, size_t n) {
  if (n < 18 || f[0] != 0xAA || f[10] != 0xAA) return false;
  uint8_t tail = 0;
  for (size_t i = 10; i + 1 < n; ++i) tail = static_cast<uint8_t>(tail + f[i]);
  if (tail != f[n - 1]) return false;
  const size_t len = f[11];
  if (len + 2 != n - 11) return false;
  uint8_t sum = 0;
  for (size_t i = 12; i < 12 + len - 1; ++i) sum = static_cast<uint8_t>(sum + f[i]);
  return sum == f[12 + len - 1];
}

struct Stats {
  std::mutex mu;
  std::vector<uint32_t> latencies_us;  // loop phase only
  std::atomic<int64_t> round_trips{0};
  std::atomic<int64_t> errors{0};
  std::atomic<int> handshaken{0};
  std::atomic<int> finished{0};
};

// One terminal's handlers all run on its socket's strand.
class Terminal : public std::enable_shared_from_this<Terminal> {
 public:
  Terminal(asio::io_context& io, const Options& o, int index, Stats& stats, const std::atomic<bool>& go,
           Clock::time_point& deadline)
      : socket_(asio::make_strand(io)), o_(o), index_(index), stats_(stats), go_(go), deadline_(deadline) {
    pos_ = static_cast<uint16_t>(o.pos_base + index);
    char sn[16];
    std::snprintf(sn, sizeof sn, "%s%04X", o.sn_prefix.c_str(), index & 0xFFFF);
    for (int i = 0; i < 6; ++i)
      serial_[i] = static_cast<uint8_t>(std::strtoul(std::string(sn + 2 * i, 2).c_str(), nullptr, 16));
    latencies_.reserve(static_cast<size_t>(o.requests));
  }

  void Start(const tcp::endpoint& ep) {
    auto self = shared_from_this();
    socket_.async_connect(ep, [this, self](const boost::system::error_code& ec) {
      if (ec) return Fail();
      boost::system::error_code ignored;
      socket_.set_option(tcp::no_delay(true), ignored);
      Bytes hs(serial_.begin(), serial_.end());
      hs.push_back(0x81);
      Send(Transport(0x61, 0, hs), 0x60);
      Read();
    });
  }

  // Called once every terminal has shaken hands.
  void Go() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Next(); });
  }

  std::vector<uint32_t>& latencies() { return latencies_; }

 private:
  void Send(Bytes frame, uint8_t expect) {
    expect_ = expect;
    out_ = std::move(frame);
    sent_at_ = Clock::now();
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                        if (ec) self->Fail();
                      });
  }

  void Next() {
    if (done_ >= o_.requests || Clock::now() >= deadline_) return Finish();
    // Alternate heartbeats and dish requests (mode 2: the terminal's own dish).
    if (done_ % 2 == 0) {
      Send(Transport(0x1D, pos_, {0x00}), 0x1C);
    } else {
      Send(Transport(0x53, pos_, {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(done_)}), 0x52);
    }
  }

  void Read() {
    socket_.async_read_some(
        asio::buffer(chunk_), [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
          if (ec) return self->Fail();
          self->in_.insert(self->in_.end(), self->chunk_.begin(), self->chunk_.begin() + static_cast<long>(n));
          self->Consume();
          if (!self->closed_) self->Read();
        });
  }

  void Consume() {
    size_t at = 0;
    while (in_.size() - at >= 3) {
      if (in_[at] != 0xAA) {
        stats_.errors++;
        return Fail();
      }
      const size_t total = (static_cast<size_t>(in_[at + 1]) << 8 | in_[at + 2]) + 10;
      if (in_.size() - at < total) break;
      const uint8_t* f = in_.data() + at;
      at += total;
      if (!FrameOk(f, total)) {
        stats_.errors++;
        continue;
      }
      const uint8_t command = f[13];
      if (command != expect_) continue;  // a change notice: not ours to count
      expect_ = 0;
      if (command == 0x60) {
        if (f[16] == 0x11) pos_ = static_cast<uint16_t>(f[23] << 8 | f[24]);
        stats_.handshaken++;
        continue;
      }
      latencies_.push_back(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent_at_).count()));
      stats_.round_trips++;
      ++done_;
      if (go_.load()) Next();
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(at));
  }

  void Finish() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    stats_.finished++;
  }

  void Fail() {
    if (closed_) return;
    stats_.errors++;
    if (expect_ == 0x60) stats_.handshaken++;  // counted, so the start does not wait for it
    Finish();
  }

  tcp::socket socket_;
  const Options& o_;
  const int index_;
  Stats& stats_;
  const std::atomic<bool>& go_;
  const Clock::time_point& deadline_;
  std::array<uint8_t, 6> serial_{};
  uint16_t pos_ = 0;
  Bytes out_;
  Bytes in_;
  std::array<uint8_t, 4096> chunk_{};
  uint8_t expect_ = 0;
  Clock::time_point sent_at_;
  int done_ = 0;
  bool closed_ = false;
  std::vector<uint32_t> latencies_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: tcp_load --port P [--host H] [--terminals N] [--requests N] [--seconds S] [--threads T]\n"
               "                [--sn-prefix HEX8] [--pos-base N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--port")
      o.port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (k == "--host")
      o.host = v;
    else if (k == "--terminals")
      o.terminals = std::atoi(v.c_str());
    else if (k == "--requests")
      o.requests = std::atoi(v.c_str());
    else if (k == "--seconds")
      o.seconds = std::atoi(v.c_str());
    else if (k == "--threads")
      o.threads = std::atoi(v.c_str());
    else if (k == "--sn-prefix")
      o.sn_prefix = v;
    else if (k == "--pos-base")
      o.pos_base = std::atoi(v.c_str());
    else
      return Usage();
  }
  if (o.port == 0 || o.terminals <= 0 || o.terminals > 65535 || o.requests <= 0 || o.seconds <= 0 || o.threads <= 0 ||
      o.sn_prefix.size() != 8) {
    return Usage();
  }

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  Stats stats;
  std::atomic<bool> go{false};
  Clock::time_point deadline = Clock::now() + std::chrono::hours(1);
  const tcp::endpoint ep(asio::ip::make_address(o.host), o.port);

  std::vector<std::thread> threads;
  for (int i = 0; i < o.threads; ++i) threads.emplace_back([&io] { io.run(); });

  std::vector<std::shared_ptr<Terminal>> terminals;
  terminals.reserve(static_cast<size_t>(o.terminals));
  const auto setup_deadline = Clock::now() + std::chrono::seconds(o.seconds);
  for (int i = 0; i < o.terminals; ++i) {
    terminals.push_back(std::make_shared<Terminal>(io, o, i, stats, go, deadline));
    asio::post(io, [t = terminals.back(), ep] { t->Start(ep); });
  }
  // Bounded wait for every handshake.
  while (stats.handshaken.load() < o.terminals && Clock::now() < setup_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int live = stats.handshaken.load();

  const auto start = Clock::now();
  deadline = start + std::chrono::seconds(o.seconds);
  go = true;
  for (auto& t : terminals) t->Go();
  while (stats.finished.load() < o.terminals && Clock::now() < deadline + std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  work.reset();
  io.stop();
  for (auto& th : threads) th.join();

  std::vector<uint32_t> all;
  for (auto& t : terminals) all.insert(all.end(), t->latencies().begin(), t->latencies().end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) -> double {
    if (all.empty()) return 0;
    return all[std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())))] / 1000.0;
  };
  const int64_t trips = stats.round_trips.load();
  std::printf(
      "terminals=%d handshaken=%d round_trips=%lld seconds=%.2f rate=%.0f p50_ms=%.3f p99_ms=%.3f errors=%lld\n",
      o.terminals, live, static_cast<long long>(trips), elapsed, trips / elapsed, pct(0.50), pct(0.99),
      static_cast<long long>(stats.errors.load()));
  return stats.errors.load() == 0 && live == o.terminals ? 0 : 1;
}
