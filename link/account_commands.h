// The account side of a sale over the framed protocol (work modes 2 and 3):
// who a tray tag belongs to and what its open order holds (0x73), booking a
// weighing onto that order (0x81), and the alert and action records (0x91,
// 0x93).
//
// Each Respond* builds the exact answer payload from the caches of a
// LinkContext and the parsed request; `state` is kStateOk for a live
// terminal and kStateNotLive otherwise. The dispatcher frames and sends the
// payload and records the 0x73 / 0x81 events itself.
//
// Thread safety: reentrant; the caches lock themselves, but a sequence of
// steps (find a binding, open an order, book a line) is not atomic across
// them: two terminals opening the same new tag at once may each open an order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "link/link_context.h"
#include "link/terminal_requests.h"

namespace brivel::link {

// Account kinds of the 0x72 answer.
inline constexpr uint8_t kAccountNobody = 0;
inline constexpr uint8_t kAccountManager = 1;
inline constexpr uint8_t kAccountCustomer = 2;

// Refusal reasons of the 0x80 answer.
enum TransactionReason : uint8_t {
  kBooked = 0,
  kBadWeight = 1,
  kNoAccount = 2,
  kNoDish = 3,
  kNoDetailNumber = 4,
  kDetailNotStored = 5,
  kOrderNotUpdated = 6,
  kTerminalNotLive = 0x99,
};

// 0x72, 17 bytes. In work mode 3 a registered tag without an account opens a
// walk-in order ("临客" and the order number's last two characters). Nullopt
// when opening it failed at the database (logged; the terminal retries).
std::optional<std::vector<uint8_t>> RespondAccountInfo(const LinkContext& ctx, const AccountRequest& req,
                                                       uint8_t state);

// 0x80, 7 bytes: books weight / 1000 x the terminal's current dish price,
// in whole fen as the answer carries it (at least 0.01), onto the tag's open
// order, or says why not.
std::vector<uint8_t> RespondTransaction(const LinkContext& ctx, const AccountRequest& req, uint8_t state);

// 0x90 / 0x92, 2 bytes: the record written with event id = mode and weight
// in kilograms with three decimals. An action record also refreshes the
// tag's active binding.
std::vector<uint8_t> RespondAlert(const LinkContext& ctx, const AccountRequest& req, uint8_t state);
std::vector<uint8_t> RespondEvent(const LinkContext& ctx, const AccountRequest& req, uint8_t state);

}  // namespace brivel::link
