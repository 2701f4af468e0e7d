// FakeHttpServer: a scriptable in-process HTTP(S) server standing in for an upstream in tests.
//
// It listens on 127.0.0.1 on a free port, serves on a thread of its own (Boost.Beast on one
// io_context), records every request it reads, and answers each by the route of its path:
// a fixed reply or a handler. A reply may also be a failure: reset the connection, close
// it without answering, or never answer. Replies can be held until the test releases them,
// so a test can keep any number of requests in flight without sleeping.
//
// Thread safety: every public operation may be called from any thread. Handlers run on the
// server's thread, one at a time; they must not call HoldReplies/ReleaseReplies/Stop.
// Ownership: the server owns its thread and its connections; Stop (or the destructor)
// closes them all, including held and never-answered ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivel::fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // the target before "?"
  std::string query;   // the target after "?", without it
  HeaderList headers;  // in arrival order
  std::string body;

  // The first header of that name (any letter case); "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The URL-decoded value of a query parameter; "" when absent.
  std::string QueryParam(std::string_view name) const;
};

struct FakeReply {
  enum class Kind {
    kAnswer,       // send status, headers and body
    kReset,        // abort the connection (TCP RST) instead of answering
    kClose,        // close the connection cleanly without answering
    kNeverAnswer,  // keep the connection open and silent until the server stops
  };
  Kind kind = Kind::kAnswer;
  int status = 200;
  std::string content_type = "application/json;charset=UTF-8";
  HeaderList headers;
  std::string body;
  bool hold = false;     // wait for ReleaseReplies before answering
  bool chunked = false;  // send the body chunked, without a Content-Length

  static FakeReply Json(std::string body, int status = 200);
  static FakeReply Text(std::string body, std::string content_type, int status = 200);
  static FakeReply Status(int status);
  static FakeReply Reset();
  static FakeReply Close();
  static FakeReply NeverAnswer();
  static FakeReply Huge(size_t bytes, bool chunked = false);  // a 200 reply of `bytes` bytes
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// A handler that answers by the URL-decoded value of the query parameter
// `key` ("time", "date", "itemIds", ...): the reply listed for that value,
// else `otherwise`. The server's Requests() keeps the record of what was asked.
FakeHandler KeyedByQuery(std::string key, std::map<std::string, FakeReply> replies,
                         FakeReply otherwise = FakeReply::Status(404));

// A certificate and its private key, PEM text (test_tls.h makes one).
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class FakeHttpServer {
 public:
  FakeHttpServer();                                 // plain HTTP
  explicit FakeHttpServer(const TlsIdentity& tls);  // HTTPS with that identity
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t Port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", without a trailing "/".
  std::string BaseUrl() const;

  // Routes by exact path (the query is not part of it); a later route replaces an earlier
  // one. Unrouted paths go to the fallback, which answers 404 unless replaced.
  void Route(std::string path, FakeReply reply);
  void Route(std::string path, FakeHandler handler);
  void SetFallback(FakeHandler handler);

  // While held, every reply (failures included) waits; ReleaseReplies sends all waiting
  // ones and stops holding.
  void HoldReplies();
  void ReleaseReplies();
  // True once `n` replies are waiting, false if the deadline passes first.
  bool WaitForHeld(size_t n, std::chrono::milliseconds deadline);

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  bool WaitForRequests(size_t n, std::chrono::milliseconds deadline);
  void ClearRequests();

  // Stops listening and closes every connection. Idempotent.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// name=value pairs of an application/x-www-form-urlencoded body, URL-decoded.
HeaderList ParseForm(std::string_view body);

struct ReceivedPart {
  std::string name;
  std::string file_name;
  HeaderList headers;
  std::string content;
  std::string Header(std::string_view name) const;
};
// The parts of a multipart/form-data request; empty when it is not one.
std::vector<ReceivedPart> ParseMultipart(const RecordedRequest& request);

// A loopback port that nothing listens on (bound, then released).
uint16_t UnusedLoopbackPort();

}  // namespace brivel::fakes
