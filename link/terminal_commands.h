// The business steps of a terminal session: handshake, dish requests, the
// English dish name, tag binding and terminal parameters.
//
// Each Respond* function builds the exact payload of its answer from the
// caches of a LinkContext and the parsed request; the dispatcher
// (socket_event.h) frames and sends it. `state` is what the dispatcher
// decided from the terminal's liveness (kStateOk or the command's not-live
// state); the function may turn kStateOk into a failure state, and the
// answer's byte 0 is always the final state.
//
// Thread safety: reentrant; the caches lock themselves. Handshake and
// RespondTagBind write (the terminal register, the live list, the tag-link
// queue); the others only read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "cache/terminal_register.h"
#include "link/link_context.h"
#include "link/terminal_requests.h"

namespace brivel::link {

// The largest payload an answer may have: a longer one makes a transport
// frame that no 256-byte cutting window can take (frame.h).
inline constexpr size_t kMaxAnswerPayload = 238;

// 0x1C: the fixed payload 00 11 22 33.
std::vector<uint8_t> RespondHeartbeat();

// What a handshake comes to: the answer's variables, whether an answer is
// sent at all, and whether the rest of the receive call is dropped.
struct HandshakeOutcome {
  bool answer = false;
  bool stop = false;
  uint8_t state = kStateFail;
  std::string posid;
  std::string device_code = "0000";
};
// The handshake's business step. A known, paired serial number goes live on
// `link` (Tslives.AddBingPos) and the device remembers `conn`; an unknown one
// is registered with a new POS id depending on iPlat. Logs its failures.
HandshakeOutcome Handshake(const LinkContext& ctx, const HandshakeRequest& req, LinkHandle link, const ConnRef& conn);
// 0x60: state, serial number, POS id and device code (BE16, 0 when not a
// number), then `now` as BCD yy mm dd hh nn ss.
std::vector<uint8_t> RespondHandshake(uint8_t state, const std::array<uint8_t, 6>& sn, const std::string& posid,
                                      const std::string& device_code, DateTime now);

// 0x50 / 0x52. `dish_name` is the current dish's name for the log line.
struct DishAnswer {
  std::vector<uint8_t> payload;
  uint8_t state = 0;
  std::string dish_name;
};
// Nullopt when the picture data could not be read (logged; no answer). A
// picture URL that would push the payload past kMaxAnswerPayload is left out.
std::optional<DishAnswer> RespondDish(const LinkContext& ctx, const DishRequest& req, uint8_t state, bool with_picture);

// 0x62: 24 bytes, the English name in parts of 20 one-byte characters.
std::vector<uint8_t> RespondDishEn(const LinkContext& ctx, const DishEnRequest& req, uint8_t state);

// 0x54: state, echo byte, produced count + 1, stock count + 1. Mode 1 binds
// the dish the terminal names; a dish id of 0 with a price (bytes 22-24)
// binds a temporary item "000000" of exactly that price, one unit, as the
// HTTP pricing does. Mode 2 binds the terminal's current dish.
std::vector<uint8_t> RespondTagBind(const LinkContext& ctx, const TagBindRequest& req, uint8_t state);

// 0x64: 11 bytes, the scale's load limits for mode 1.
std::vector<uint8_t> RespondParm(const LinkContext& ctx, const ParmRequest& req, uint8_t state);

// The dish code under which a priced item without a dish is linked.
inline constexpr const char* kTemporaryDishId = "000000";

}  // namespace brivel::link
