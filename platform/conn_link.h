// TConnLink: the fixed pool of HTTP(S) clients that every upstream request goes through.
//
// Ownership: the pool owns 60 clients (libcurl easy handles), 30 for plain HTTP and 30 for
// HTTPS; a send borrows one for its own duration and the caller never sees it. The run
// context owns the one pool of the service (field ConnLink) and hands it to whoever talks
// upstream; the pool is not a process-wide object.
//
// Thread safety: every public operation may be called from any thread at any time. One
// mutex guards the slot tables and is held only to pick, give back or swap a slot (a scan
// of at most 30 entries); a transfer runs outside it, so a slow upstream delays no other
// caller. A send never waits for a slot: the 31st concurrent request of a kind fails at
// once.
//
// Each request starts from a clean client: the settings of its kind and the upstream
// platform (upstream_settings.h) are applied before it, and its connection is closed after it.
// A connection-level failure (reset or closed by the peer) replaces the client in its slot;
// other failures keep it.
//
// Upstream TLS verifies the peer unless InitParam was given iSslVerify 0; sCAFile names
// an extra file of trusted CA certificates.
//
// At a stop, AbortTransfersAfter gives the requests under way a grace period to get
// their answers and then aborts them, so a silent upstream cannot hold the stop up for a
// whole read time-out; each aborted request fails like an unanswered one.
//
// REQUIRES: no send is in flight when the pool is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/run_para.h"
#include "platform/multipart_form.h"
#include "platform/upstream_settings.h"

namespace brivel {

struct ConnLinkOptions {
  int connect_timeout_ms = 3000;
  // The reply must be complete within this time after the connection is made.
  int read_timeout_ms = 15000;
  // A larger reply fails the request rather than filling memory.
  size_t max_reply_bytes = 8 * 1024 * 1024;
};

class TConnLink {
 public:
  static constexpr int kSlotsPerKind = 30;

  explicit TConnLink(int iPlat, ConnLinkOptions options = {});
  ~TConnLink();
  TConnLink(const TConnLink&) = delete;
  TConnLink& operator=(const TConnLink&) = delete;

  // Takes the upstream platform and the TLS settings from the run parameters for every
  // request from now on. Always true.
  bool InitParam(const TRunPara& para);

  // "httplink all:%d free:%d": clients that exist, and how many of them are idle.
  std::string GetCount() const;

  // GET `sFunction`; the reply text (UTF-8) in sOut. False with the reason in sErr.
  bool SendInfo_Get(const std::string& sFunction, std::string& sOut, std::string& sErr);

  // POSTs `sSend` as an HTML form: each line is a name=value pair the caller has already
  // URL-encoded (a line without "=" goes as it stands), joined by "&". A null list fails.
  bool SendInfo_Post(const std::string& sFunction, const std::vector<std::string>* sSend, std::string& sOut,
                     std::string& sErr);
  bool SendInfo_Post(const std::string& sFunction, const std::vector<std::string>& sSend, std::string& sOut,
                     std::string& sErr) {
    return SendInfo_Post(sFunction, &sSend, sOut, sErr);
  }

  // POSTs `sParams` as multipart/form-data. A null form fails.
  bool SendInfo_Post_formatdata(const std::string& sFunction, const MultipartForm* sParams, std::string& sOut,
                                std::string& sErr);
  bool SendInfo_Post_formatdata(const std::string& sFunction, const MultipartForm& sParams, std::string& sOut,
                                std::string& sErr) {
    return SendInfo_Post_formatdata(sFunction, &sParams, sOut, sErr);
  }

  // From now on a transfer still running `grace` from now, or begun after that, is
  // aborted and fails with kAbortedMessage. Called once the service is stopping; never
  // undone (the pool goes away with the stop).
  void AbortTransfersAfter(std::chrono::milliseconds grace);
  static constexpr const char* kAbortedMessage = "Request aborted: the service is stopping.";

  // Test seam: the state of one slot. `generation` counts the clients the slot has had
  // besides its first, so a replaced client shows as a step.
  struct SlotState {
    bool has_client = false;
    bool busy = false;
    uint64_t count = 0;
    DateTime time;
    uint64_t generation = 0;
  };
  SlotState InspectSlot(int kind, int index) const;

 private:
  struct Slot;
  struct Lease;
  struct Config {
    int iPlat = 0;
    bool ssl_verify = true;
    std::string ca_file;
  };
  enum class Method { kGet, kForm, kMultipart };
  enum class SendResult { kNoClient, kDone, kFailed };

  // Takes a client, runs the request and gives the client back (or replaces it). On
  // kFailed `message` holds the failure as the HTTP client reports it, already logged.
  SendResult Send(Method method, const std::string& url, const std::string& body, const MultipartForm* form,
                  std::string& sOut, std::string& message);
  bool GetPool(int kind, Lease& lease);
  bool ReleaseLink(const Lease& lease);
  bool ReSetSingleLink(const Lease& lease);
  bool SetLinkParam(int kind, Lease& lease);

  // Constant after construction.
  const ConnLinkOptions options_;

  // steady_clock milliseconds after which transfers are aborted; 0: never.
  std::atomic<int64_t> abort_at_ms_{0};

  mutable std::mutex mu_;  // FCS
  // Guarded by mu_.
  Config config_;
  std::vector<Slot> slots_[2];  // fHttpLink, fHttpsLink
};

}  // namespace brivel
