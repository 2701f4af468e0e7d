// brivel-term-tcp: a terminal simulator for the hub's TCP port, for trying a
// hub by hand. It connects, hands shake as the serial number given, then
// runs the steps in order, printing every frame it sends and receives and
// what the answers say.
//
//   brivel-term-tcp [--host 127.0.0.1] [--port 41589] [--sn 0C1A2B3C0001]
//                   [--kind 0x81] [--pos N] [--timeout-ms 3000]
//                   [--no-handshake] STEP...
//
// Steps:
//   heartbeat                      0x1D
//   dish[:MODE[:DISH]]             0x53 (MODE 2, the terminal's own dish)
//   pdish[:MODE[:DISH]]            0x51, with picture data
//   en:PART                        0x63, English name part 1 or 2
//   bind:TAG:GRAMS                 0x55 mode 2 (the terminal's current dish)
//   bind:TAG:GRAMS:DISH[:FEN]      0x55 mode 1 (DISH 0 with FEN: a priced item)
//   parm                           0x65 mode 1
//   account:TAG                    0x73
//   consume:TAG:GRAMS              0x81
//   alert:TAG:GRAMS[:MODE]         0x91    event:TAG:GRAMS[:MODE]  0x93
//   ack                            0x59 (received)
//   listen:SECONDS                 print change notices, acknowledging each,
//                                  with a heartbeat every 5 s
//
// Every answer is printed with its state (and a consumption's reason) in
// words. Exit status: 0 every step was answered with success, 1 a step got no
// answer, 2 bad usage or no connection, 3 a step (or the handshake) was
// refused.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "terminal/encoding.h"
#include "tools/term_client.h"

namespace {

using brivel::tools::Bytes;
using brivel::tools::HubFrame;
using brivel::tools::TermClient;
using namespace std::chrono;

// These are the defaults when no switch is given. The handshake uses kind, and every wait uses
// timeout.
struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 41589;
  std::string sn = "0C1A2B3C0001";
  uint8_t kind = 0x81;
  uint16_t pos = 0;
  milliseconds timeout{3000};
  bool handshake = true;
  std::vector<std::string> steps;
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: brivel-term-tcp [--host H] [--port P] [--sn SERIAL12] [--kind 0x81|0x82] [--pos N]\n"
               "                       [--timeout-ms MS] [--no-handshake] STEP...\n"
               "Plays a terminal on the hub's TCP port (default 127.0.0.1:41589): hands shake as SERIAL12\n"
               "(kind 0x81 dining table, 0x82 control terminal), then runs the steps in order.\n"
               "steps: heartbeat  dish[:MODE[:DISH]]  pdish[:MODE[:DISH]]  en:PART  bind:TAG:GRAMS[:DISH[:FEN]]\n"
               "       parm  account:TAG  consume:TAG:GRAMS  alert:TAG:GRAMS[:MODE]  event:TAG:GRAMS[:MODE]\n"
               "       ack  listen:SECONDS\n"
               "exit status: 0 all answered with success, 1 a step got no answer, 2 bad usage or no connection,\n"
               "             3 a step was refused\n");
}

// Every bad switch, missing step or bad step returns this exit status 2 from main.
int Usage() {
  PrintUsage(stderr);
  return 2;
}

// The state byte of an answer, in words.
const char* StateWord(uint8_t state) {
  // Only four state bytes have words. 0x11 is the one Exchange counts as success.
  switch (state) {
    case 0x11:
      return "ok";
    case 0x22:
      return "refused";
    case 0x33:
      return "not found";
    case 0xFF:
      return "terminal not live: hand shake first";
    default:
      return "unknown state";
  }
}

// The reason byte of a consumption answer (0x80), in words.
const char* ReasonWord(uint8_t reason) {
  switch (reason) {
    case 0x00:
      return "booked";
    case 0x01:
      return "weight not above 0 or above [OTHER] iDishWeightMax";
    case 0x02:
      return "tag has no open account";
    case 0x03:
      return "no usable current dish for the terminal";
    case 0x04:
      return "no detail number";
    case 0x05:
      return "detail could not be stored";
    case 0x06:
      return "order total could not be updated";
    case 0x99:
      return "terminal not live";
    default:
      return "unknown reason";
  }
}

const char* AccountKindWord(uint8_t kind) {
  switch (kind) {
    case 0:
      return "nobody";
    case 1:
      return "manager tag";
    case 2:
      return "customer account";
    default:
      return "unknown kind";
  }
}

// Answers whose first byte is no state: the heartbeat's and the notices.
bool HasState(uint8_t command) { return command != 0x1C && command != 0x58; }

// Always returns at least one element, so a[0] exists even for an empty step. "bind:AA::5" gives
// {"bind","AA","","5"}, and the empty part later fails Number.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (const char c : s) {
    if (c == sep) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// strtol with base 0 accepts hex and octal prefixes, so "0x81" gives 129 and "010" gives 8. Any
// trailing character, as in "12g", makes the value absent.
std::optional<long> Number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (*end != '\0') return std::nullopt;
  return v;
}

std::string Hex(const Bytes& b) { return brivel::HexId(b); }

// Reads at most width bytes starting at at, stopping at a NUL or at the payload's end, then
// converts the ANSI text to UTF-8.
std::string AnsiField(const Bytes& p, size_t at, size_t width) {
  std::string s;
  for (size_t i = at; i < at + width && i < p.size() && p[i] != 0; ++i) s += static_cast<char>(p[i]);
  return brivel::AnsiToUtf8(s);
}

// Both give 0 when the field reaches past the payload's end, so short answers print zeros instead
// of reading out of range.
uint32_t Be24At(const Bytes& p, size_t at) { return at + 3 <= p.size() ? brivel::GetBE24(&p[at]) : 0; }
uint16_t Be16At(const Bytes& p, size_t at) { return at + 2 <= p.size() ? brivel::GetBE16(&p[at]) : 0; }

// What an answer says, in words.
std::string Describe(const HubFrame& f) {
  const Bytes& p = f.payload;
  // An empty payload prints nothing, which also keeps the p[0] reads below in range.
  if (p.empty()) return "";
  char buf[320];
  std::string state;
  if (HasState(f.command)) {
    std::snprintf(buf, sizeof buf, "state=%02X (%s) ", p[0], StateWord(p[0]));
    state = buf;
  }
  // st points into state, which lives until Describe returns, so every snprintf below can use it.
  const char* st = state.c_str();
  switch (f.command) {
    case 0x1C:
      return "heartbeat answered";
    case 0x60:
      // Handshake answer: the position is at byte 7 and the device code at byte 9, then six time
      // bytes are printed in hex, so a byte 0x30 shows as 30. Any state other than 0x11 adds the
      // possible causes.
      std::snprintf(buf, sizeof buf, "%spos=%u devicecode=%u time=20%02X-%02X-%02X %02X:%02X:%02X%s", st, Be16At(p, 7),
                    Be16At(p, 9), p.size() > 11 ? p[11] : 0, p.size() > 12 ? p[12] : 0, p.size() > 13 ? p[13] : 0,
                    p.size() > 14 ? p[14] : 0, p.size() > 15 ? p[15] : 0, p.size() > 16 ? p[16] : 0,
                    p[0] == 0x11 ? "" : " (serial not paired, kind not supported or pairing has no device code)");
      return buf;
    case 0x50:
    case 0x52:
      // Prices are 24-bit big-endian fen divided by 100: the bytes 00 04 D2 are 1234, printed as
      // 12.34.
      std::snprintf(buf, sizeof buf, "%sstock=%u price=%.2f name=%s", st, p.size() > 2 ? p[2] : 0, Be24At(p, 3) / 100.0,
                    AnsiField(p, 6, 16).c_str());
      return buf;
    case 0x62:
      std::snprintf(buf, sizeof buf, "%smore=%02X part=%u text=%s", st, p.size() > 1 ? p[1] : 0,
                    p.size() > 3 ? p[3] : 0, AnsiField(p, 4, 20).c_str());
      return buf;
    case 0x54:
      std::snprintf(buf, sizeof buf, "%sproduced=%u stock=%u", st, p.size() > 2 ? p[2] : 0, p.size() > 3 ? p[3] : 0);
      return buf;
    case 0x64:
      std::snprintf(buf, sizeof buf, "%sminLoad=%u maxLoad=%u earlyLoad=%u", st, Be16At(p, 4), Be16At(p, 6),
                    Be16At(p, 8));
      return buf;
    case 0x72:
      std::snprintf(buf, sizeof buf, "%skind=%u (%s) name=%s found=%u amount=%.2f", st, p.size() > 2 ? p[2] : 0,
                    AccountKindWord(p.size() > 2 ? p[2] : 0), AnsiField(p, 3, 8).c_str(), p.size() > 12 ? p[12] : 0,
                    Be24At(p, 13) / 100.0);
      return buf;
    case 0x80:
      std::snprintf(buf, sizeof buf, "%sreason=%02X (%s) money=%.2f", st, p.size() > 2 ? p[2] : 0,
                    ReasonWord(p.size() > 2 ? p[2] : 0), Be24At(p, 3) / 100.0);
      return buf;
    case 0x58:
      // Notices have no state byte, so their first byte is the notice kind.
      std::snprintf(buf, sizeof buf, "change notice kind=%u", p[0]);
      return buf;
    default:
      return state;
  }
}

void PrintFrame(const HubFrame& f) {
  std::printf("< %02X pos=%u %s  %s\n", f.command, f.pos, Hex(f.frame).c_str(), Describe(f).c_str());
}

enum class Outcome { kOk, kRefused, kNoAnswer };

// Runs one connection's steps in order, keeping the terminal position and a one-byte echo counter
// across them. o_ is a reference, so the Options must outlive the Session, as main's do.
class Session {
 public:
  explicit Session(const Options& o) : o_(o), pos_(o.pos) {}

  bool Connect() { return client_.Connect(o_.host, o_.port, o_.timeout); }

  // Sends one request and waits up to the timeout for the given answer command. No answer gives
  // kNoAnswer. An answer without a state byte, or with an empty payload, counts as kOk. Otherwise
  // state 0x11 decides between kOk and kRefused.
  Outcome Exchange(uint8_t command, const Bytes& payload, uint8_t answer, uint16_t pos) {
    std::printf("> %02X pos=%u payload=%s\n", command, pos, Hex(payload).c_str());
    const auto f = client_.Request(command, pos, payload, answer, o_.timeout);
    if (!f) {
      std::printf("  (no answer %02X within %lld ms)\n", answer, static_cast<long long>(o_.timeout.count()));
      return Outcome::kNoAnswer;
    }
    PrintFrame(*f);
    // A successful handshake answer carries the hub's position at byte 7, and every later step
    // uses it instead of --pos.
    if (command == 0x61 && f->payload.size() >= 11 && f->payload[0] == 0x11) pos_ = Be16At(f->payload, 7);
    if (!HasState(f->command) || f->payload.empty()) return Outcome::kOk;
    return f->payload[0] == 0x11 ? Outcome::kOk : Outcome::kRefused;
  }

  Outcome Handshake() {
    const auto sn = brivel::tools::SerialBytes(o_.sn);
    // A serial that cannot be turned into bytes counts as refused, and nothing is sent.
    if (!sn) return Outcome::kRefused;
    return Exchange(0x61, brivel::tools::HandshakeRequest(*sn, o_.kind), 0x60, pos_);
  }

  // One step; nullopt for a bad step.
  std::optional<Outcome> Step(const std::string& step) {
    const auto a = Split(step, ':');
    const std::string& name = a[0];
    // An absent argument takes the fallback, and a present but non-numeric one is absent. So
    // "dish" means mode 2 and dish 0, while "dish:x" is a bad step.
    auto num = [&](size_t i, long fallback) -> std::optional<long> {
      if (i >= a.size()) return fallback;
      return Number(a[i]);
    };
    auto tag = [&](size_t i) -> std::optional<Bytes> {
      if (i >= a.size()) return std::nullopt;
      return brivel::tools::TagUidBytes(a[i]);
    };
    // The echo byte rises on every step, whether the step uses it or not, and wraps from 255 to 0.
    const uint8_t echo = ++echo_;
    if (name == "heartbeat") return Exchange(0x1D, brivel::tools::HeartbeatRequest(), 0x1C, pos_);
    if (name == "dish" || name == "pdish") {
      const auto mode = num(1, 2), dish = num(2, 0);
      if (!mode || !dish) return std::nullopt;
      const bool picture = name == "pdish";
      return Exchange(picture ? 0x51 : 0x53,
                      brivel::tools::DishRequest(static_cast<uint8_t>(*mode), static_cast<uint32_t>(*dish), echo),
                      picture ? 0x50 : 0x52, pos_);
    }
    if (name == "en") {
      const auto part = num(1, 1);
      if (!part) return std::nullopt;
      return Exchange(0x63, brivel::tools::DishEnRequest(echo, static_cast<uint8_t>(*part)), 0x62, pos_);
    }
    if (name == "bind") {
      const auto uid = tag(1);
      const auto grams = num(2, 0);
      // The size check is needed because num(2, 0) would give 0 for a missing GRAMS. With exactly
      // three parts the request names no dish; with four or five it adds DISH and an optional FEN.
      if (!uid || !grams || a.size() < 3) return std::nullopt;
      if (a.size() == 3) {
        return Exchange(0x55, brivel::tools::TagBindRequest(echo, *uid, static_cast<uint32_t>(*grams)), 0x54, pos_);
      }
      const auto dish = num(3, 0);
      if (!dish) return std::nullopt;
      std::optional<uint32_t> fen;
      if (a.size() > 4) {
        const auto f = num(4, 0);
        if (!f) return std::nullopt;
        fen = static_cast<uint32_t>(*f);
      }
      return Exchange(
          0x55,
          brivel::tools::TagBindRequest(echo, static_cast<uint32_t>(*dish), *uid, static_cast<uint32_t>(*grams), fen),
          0x54, pos_);
    }
    if (name == "parm") return Exchange(0x65, brivel::tools::ParmRequest(echo, 1), 0x64, pos_);
    if (name == "account") {
      const auto uid = tag(1);
      if (!uid) return std::nullopt;
      return Exchange(0x73, brivel::tools::AccountRequest(0, echo, *uid), 0x72, pos_);
    }
    if (name == "consume" || name == "alert" || name == "event") {
      const auto uid = tag(1);
      // The fallback -1 makes a missing GRAMS fail the check below. The answer command is one less
      // than the request: 0x81 to 0x80, 0x91 to 0x90, 0x93 to 0x92. MODE is read for consume too
      // and defaults to 0.
      const auto grams = num(2, -1);
      const auto mode = num(3, 0);
      if (!uid || !grams || *grams < 0 || !mode) return std::nullopt;
      const uint8_t command = name == "consume" ? 0x81 : name == "alert" ? 0x91 : 0x93;
      return Exchange(
          command,
          brivel::tools::WeighingRequest(static_cast<uint8_t>(*mode), echo, *uid, static_cast<uint16_t>(*grams)),
          static_cast<uint8_t>(command - 1), pos_);
    }
    if (name == "ack") {
      std::printf("> 59 pos=%u payload=11\n", pos_);
      // The acknowledgement expects no answer, so success only means it was sent. A failed send
      // counts as no answer.
      return client_.Send(0x59, pos_, brivel::tools::NoticeAck()) ? Outcome::kOk : Outcome::kNoAnswer;
    }
    if (name == "listen") {
      // listen without SECONDS listens for 30 s.
      const auto secs = num(1, 30);
      if (!secs) return std::nullopt;
      Listen(seconds(*secs));
      return Outcome::kOk;
    }
    return std::nullopt;
  }

 private:
  // Each wait lasts until the nearer of the end and the next heartbeat, so a heartbeat goes out
  // every 5 s even while frames keep arriving. Heartbeats are sent here without waiting for their
  // answers, which are printed as frames when they come. The loop ends early once the connection
  // drops.
  void Listen(seconds how_long) {
    const auto until = steady_clock::now() + how_long;
    auto next_beat = steady_clock::now() + seconds(5);
    while (steady_clock::now() < until && client_.Connected()) {
      const auto wait = std::min(until, next_beat) - steady_clock::now();
      if (const auto f = client_.Next(duration_cast<milliseconds>(wait))) {
        PrintFrame(*f);
        // Every change notice is acknowledged at once, on the current position.
        if (f->command == 0x58) client_.Send(0x59, pos_, brivel::tools::NoticeAck());
      }
      if (steady_clock::now() >= next_beat) {
        client_.Send(0x1D, pos_, brivel::tools::HeartbeatRequest());
        next_beat += seconds(5);
      }
    }
  }

  const Options& o_;
  uint16_t pos_;
  uint8_t echo_ = 0;
  TermClient client_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the switch's value by advancing i, or is absent when the switch
    // is the last argument.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--host") {
      const auto v = value();
      if (!v) return Usage();
      o.host = *v;
    } else if (a == "--port" || a == "--kind" || a == "--pos" || a == "--timeout-ms") {
      const auto v = value();
      const auto n = v ? Number(*v) : std::nullopt;
      if (!n || *n < 0) return Usage();
      if (a == "--port") o.port = static_cast<uint16_t>(*n);
      if (a == "--kind") o.kind = static_cast<uint8_t>(*n);
      if (a == "--pos") o.pos = static_cast<uint16_t>(*n);
      if (a == "--timeout-ms") o.timeout = milliseconds(*n);
    } else if (a == "--sn") {
      const auto v = value();
      // A serial that SerialBytes rejects is bad usage here, not a refused handshake later.
      if (!v || !brivel::tools::SerialBytes(*v)) return Usage();
      o.sn = *v;
    } else if (a == "--no-handshake") {
      o.handshake = false;
    } else if (a == "-h" || a == "--help") {
      PrintUsage(stdout);
      return 0;
    } else if (a.rfind("-", 0) == 0) {
      std::fprintf(stderr, "brivel-term-tcp: unknown switch '%s'\n", a.c_str());
      return Usage();
    } else {
      o.steps.push_back(a);
    }
  }
  if (o.steps.empty()) return Usage();

  Session s(o);
  if (!s.Connect()) {
    std::fprintf(stderr, "brivel-term-tcp: cannot connect to %s:%u\n", o.host.c_str(), o.port);
    return 2;
  }
  // A missing answer outranks a refusal. Refused then unanswered exits 1, and unanswered then
  // refused also exits 1, since 3 is only set while worst is still 0.
  int worst = 0;  // 0 ok, 3 refused, 1 no answer: the last two exit as they are
  auto note = [&worst](Outcome r) {
    if (r == Outcome::kNoAnswer) worst = 1;
    if (r == Outcome::kRefused && worst == 0) worst = 3;
  };
  // A refused or unanswered handshake is noted, but the steps still run.
  if (o.handshake) note(s.Handshake());
  for (const auto& step : o.steps) {
    const auto answered = s.Step(step);
    // A bad step ends the run with status 2 at once, even after earlier steps were already sent.
    if (!answered) {
      std::fprintf(stderr, "brivel-term-tcp: bad step '%s'\n", step.c_str());
      return Usage();
    }
    note(*answered);
  }
  return worst;
}
