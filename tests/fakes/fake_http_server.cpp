/*
 * Runs a loopback HTTP or HTTPS server on its own io_context thread, where each accepted
 * connection becomes a Session that reads a request, records it and asks a routed handler for a
 * FakeReply. The reply is either written as an HTTP response or acted out as a reset, a close or
 * silence. Routes, the request log, held replies and silent connections live in Impl behind one
 * mutex, shared between the server's thread and test threads. Replies can be held back until
 * ReleaseReplies, and Stop ends the loop, joins the thread and drops held and silent connections.
 */
#include "tests/fakes/fake_http_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/helpers.h"
#include "base/text.h"

namespace brivel::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Generous enough for any upload a test sends, small enough to catch a runaway client.
constexpr size_t kRequestBodyLimit = 64 * 1024 * 1024;

// Case-insensitive and first match; an absent header and an empty value both give "", which is why
// HasHeader exists.
std::string FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return {};
}

// The default fallback for paths without a route.
FakeReply NotFound(const RecordedRequest&) {
  FakeReply r = FakeReply::Json(R"({"code":404,"message":"no such path"})", 404);
  return r;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const { return FindHeader(headers, name); }

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualsIgnoreCase(h.first, name)) return true;
  }
  return false;
}

// Parses the whole query on every call; names match exactly after URL decoding, and the first
// occurrence wins.
std::string RecordedRequest::QueryParam(std::string_view name) const {
  for (const auto& [n, v] : ParseForm(query)) {
    if (n == name) return v;
  }
  return {};
}

std::string ReceivedPart::Header(std::string_view name) const { return FindHeader(headers, name); }

// Only status and body are set here; the content type is whatever FakeReply's own default is.
FakeReply FakeReply::Json(std::string body, int status) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::Text(std::string body, std::string content_type, int status) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// An empty text/plain body with just the status.
FakeReply FakeReply::Status(int status) { return Text({}, "text/plain", status); }

// Acted out in Session::Act as an abortive close, with no response written.
FakeReply FakeReply::Reset() {
  FakeReply r;
  r.kind = Kind::kReset;
  return r;
}

FakeReply FakeReply::Close() {
  FakeReply r;
  r.kind = Kind::kClose;
  return r;
}

FakeReply FakeReply::NeverAnswer() {
  FakeReply r;
  r.kind = Kind::kNeverAnswer;
  return r;
}

// A body of `bytes` 'x' characters; `chunked` picks chunked transfer instead of a Content-Length
// in Session::Act.
FakeReply FakeReply::Huge(size_t bytes, bool chunked) {
  FakeReply r = Text(std::string(bytes, 'x'), "text/plain");
  r.chunked = chunked;
  return r;
}

struct FakeHttpServer::Impl {
  // Declared first so it is destroyed last: connections still waiting in it refer to it.
  asio::io_context ioc{1};
  // Set only by the TLS constructor; BaseUrl and Accept use its presence to choose https and TLS
  // sessions.
  std::optional<ssl::context> tls;
  // Bound to ioc, so it must be declared after it.
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  std::map<std::string, FakeHandler, std::less<>> routes;
  // Used for any path without an exact route.
  FakeHandler fallback = &NotFound;
  std::vector<RecordedRequest> requests;
  // While set, every reply is parked in `held`, not just those marked hold.
  bool holding = false;
  std::vector<std::function<void()>> held;
  std::vector<std::shared_ptr<void>> silent;  // never-answered connections, kept open
  bool stopped = false;

  void Accept();

  // Records the request and decides its reply (on the server's thread).
  FakeReply Dispatch(RecordedRequest request) {
    // The handler is copied and called outside the lock, so it may call Route or other locked
    // members without deadlocking on the non-recursive mutex.
    FakeHandler handler;
    {
      std::lock_guard lock(mu);
      // Recorded before the handler runs, so WaitForRequests sees the request even if the reply is
      // held or never sent.
      requests.push_back(request);
      auto it = routes.find(request.path);
      handler = it != routes.end() ? it->second : fallback;
    }
    // Wakes WaitForRequests.
    cv.notify_all();
    try {
      return handler(request);
    } catch (const std::exception& e) {
      // A throwing handler becomes a 500 whose body is the exception text, and the session carries
      // on.
      return FakeReply::Text(e.what(), "text/plain", 500);
    }
  }

  // Runs `resume` now, or parks it until ReleaseReplies when replies are held.
  void HoldOrRun(bool hold, std::function<void()> resume) {
    {
      std::lock_guard lock(mu);
      // Either the reply's own hold flag or the server-wide holding switch parks the reply.
      if (hold || holding) {
        // After Stop the resume is dropped, which releases the session it holds and closes its
        // connection.
        if (stopped) return;
        held.push_back(std::move(resume));
        // Wakes WaitForHeld.
        cv.notify_all();
        return;
      }
    }
    resume();
  }

  void KeepSilent(std::shared_ptr<void> connection) {
    std::lock_guard lock(mu);
    // Holding the session's shared pointer keeps it and its socket alive with no read pending;
    // after Stop it is let go at once.
    if (!stopped) silent.push_back(std::move(connection));
  }
};

namespace {

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream stream, FakeHttpServer::Impl* server) : stream_(std::move(stream)), server_(server) {}

  void Start() {
    // HTTPS sessions handshake first; a failed handshake drops the last reference and ends the
    // session.
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->Read();
      });
    } else {
      Read();
    }
  }

 private:
  // The raw TCP socket under either stream type, used for reset, close and shutdown.
  tcp::socket& Socket() { return beast::get_lowest_layer(stream_).socket(); }

  void Read() {
    // A fresh parser for each request, since a parser handles only one message.
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    // On error no further operation is queued, so the session's last reference goes with this
    // handler.
    if (ec) return;  // the client went away; the session ends with this handler
    http::request<http::string_body> req = parser_->release();
    RecordedRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    const size_t q = r.target.find('?');
    // With no '?' in the target, substr(0, npos) keeps the whole target as the path and the query
    // stays empty.
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = std::move(req.body());
    // Saved for Act, which must echo it and decide whether to read again.
    keep_alive_ = req.keep_alive();

    // Shared so that every copy of the std::function below refers to one reply, which Act can then
    // move out of.
    auto reply = std::make_shared<FakeReply>(server_->Dispatch(std::move(r)));
    server_->HoldOrRun(reply->hold, [self = this->shared_from_this(), reply] {
      // Released replies come back through the io_context so they run on its thread.
      asio::post(self->stream_.get_executor(), [self, reply] { self->Act(std::move(*reply)); });
    });
  }

  void Act(FakeReply reply) {
    beast::error_code ignored;
    switch (reply.kind) {
      case FakeReply::Kind::kReset:
        // Zero linger makes close send a TCP reset instead of a normal close.
        Socket().set_option(asio::socket_base::linger(true, 0), ignored);
        Socket().close(ignored);
        return;
      case FakeReply::Kind::kClose:
        // An orderly close: the client sees the connection end without a response.
        Socket().shutdown(tcp::socket::shutdown_both, ignored);
        Socket().close(ignored);
        return;
      case FakeReply::Kind::kNeverAnswer:
        // No read or write is queued; only the kept reference holds the connection open.
        server_->KeepSilent(this->shared_from_this());
        return;
      case FakeReply::Kind::kAnswer:
        break;
    }
    // 11 is HTTP/1.1; the response is held in a member pointer because async_write needs it alive
    // until the write finishes.
    res_ = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    if (!reply.content_type.empty()) res_->set(http::field::content_type, reply.content_type);
    for (const auto& [n, v] : reply.headers) res_->set(n, v);
    res_->body() = std::move(reply.body);
    // The connection is kept alive only if the request asked for it.
    res_->keep_alive(keep_alive_);
    if (reply.chunked) {
      res_->chunked(true);
    } else {
      // Sets Content-Length from the body.
      res_->prepare_payload();
    }
    http::async_write(stream_, *res_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      // A keep-alive connection goes back to reading its next request; otherwise only the send
      // side is shut, so the client still sees the whole response before the close.
      if (self->keep_alive_) {
        self->Read();
      } else {
        beast::error_code ignored2;
        self->Socket().shutdown(tcp::socket::shutdown_send, ignored2);
      }
    });
  }

  Stream stream_;
  FakeHttpServer::Impl* server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<http::response<http::string_body>> res_;
  bool keep_alive_ = false;
};

}  // namespace

void FakeHttpServer::Impl::Accept() {
  // Each handler queues the next accept, so a single pending accept runs at a time.
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // An abort or closed acceptor ends the accept loop; any other error is ignored and accepting
      // continues.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    } else if (tls) {
      // Each session is owned only by the shared pointers its pending operations hold.
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
          beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls), this)
          ->Start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), this)->Start();
    }
    Accept();
  });
}

namespace {

void StartListening(FakeHttpServer::Impl& impl) {
  // Port 0 lets the system choose a free port, read back after bind.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl.acceptor.open(endpoint.protocol());
  impl.acceptor.set_option(asio::socket_base::reuse_address(true));
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen(asio::socket_base::max_listen_connections);
  impl.port = impl.acceptor.local_endpoint().port();
  // Queued before the thread starts, so run() has work and does not return at once.
  impl.Accept();
  // The lambda holds a reference to impl, which must outlive the thread; Stop joins it first.
  impl.thread = std::thread([&impl] { impl.ioc.run(); });
}

}  // namespace

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) { StartListening(*impl_); }

// The certificate chain and key are PEM text loaded from memory before listening starts.
FakeHttpServer::FakeHttpServer(const TlsIdentity& tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls.emplace(ssl::context::tls_server);
  impl_->tls->use_certificate_chain(asio::buffer(tls.cert_pem));
  impl_->tls->use_private_key(asio::buffer(tls.key_pem), ssl::context::pem);
  StartListening(*impl_);
}

// Stop returns early when already stopped, so destruction after an explicit Stop is harmless.
FakeHttpServer::~FakeHttpServer() { Stop(); }

uint16_t FakeHttpServer::Port() const { return impl_->port; }

std::string FakeHttpServer::BaseUrl() const {
  // No trailing "/" is added.
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeHttpServer::Route(std::string path, FakeReply reply) {
  // Each request gets its own copy of the fixed reply.
  Route(std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::Route(std::string path, FakeHandler handler) {
  std::lock_guard lock(impl_->mu);
  // Replaces any earlier route on that exact path.
  impl_->routes[std::move(path)] = std::move(handler);
}

void FakeHttpServer::SetFallback(FakeHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

void FakeHttpServer::HoldReplies() {
  std::lock_guard lock(impl_->mu);
  impl_->holding = true;
}

// Resumes run on the calling thread, but each only posts Act to the io_context; they are run
// outside the lock, whose mutex HoldOrRun and Dispatch also take.
void FakeHttpServer::ReleaseReplies() {
  std::vector<std::function<void()>> resumes;
  {
    std::lock_guard lock(impl_->mu);
    impl_->holding = false;
    resumes.swap(impl_->held);
  }
  for (auto& resume : resumes) resume();
}

bool FakeHttpServer::WaitForHeld(size_t n, std::chrono::milliseconds deadline) {
  std::unique_lock lock(impl_->mu);
  // Returns false if fewer than `n` replies are parked when the deadline passes; released replies
  // leave `held`, so the count can drop again.
  return impl_->cv.wait_for(lock, deadline, [&] { return impl_->held.size() >= n; });
}

std::vector<RecordedRequest> FakeHttpServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

size_t FakeHttpServer::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

bool FakeHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds deadline) {
  std::unique_lock lock(impl_->mu);
  // Counts every recorded request since the last ClearRequests, whether or not it was answered.
  return impl_->cv.wait_for(lock, deadline, [&] { return impl_->requests.size() >= n; });
}

void FakeHttpServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  // Only the log is emptied; routes, the fallback and held replies stay.
  impl_->requests.clear();
}

void FakeHttpServer::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    // Runs once; the flag also makes HoldOrRun and KeepSilent drop anything arriving afterwards.
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  asio::post(impl_->ioc, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  // Stopping the loop lets the join return even while sessions are still pending.
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::vector<std::function<void()>> held;
  std::vector<std::shared_ptr<void>> silent;
  {
    std::lock_guard lock(impl_->mu);
    held.swap(impl_->held);
    silent.swap(impl_->silent);
  }
  // Dropping them closes their sockets while the io_context still exists.
  held.clear();
  silent.clear();
  beast::error_code ignored;
  // Closed once more on this thread, whether or not the posted close ran before the loop stopped.
  impl_->acceptor.close(ignored);
}

// Splits on '&' and URL-decodes each side of the first '=', e.g. "a=1&b&&c=x%3Dy" gives (a,1),
// (b,""), (c,"x=y"); empty pieces are skipped, and an empty body gives no pairs.
HeaderList ParseForm(std::string_view body) {
  HeaderList out;
  size_t start = 0;
  // The `<=` lets a text not ending in '&' yield its last piece; a start past the end then ends
  // the loop.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(UrlDecodeText(pair), std::string());
      } else {
        out.emplace_back(UrlDecodeText(pair.substr(0, eq)), UrlDecodeText(pair.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return out;
}

namespace {

// The value of `param` in a header value such as `form-data; name="x"; filename="y"`.
std::string HeaderParam(std::string_view value, std::string_view param) {
  const std::string lower = ToLowerAscii(value);
  const std::string key = ToLowerAscii(param) + "=";
  size_t pos = 0;
  while ((pos = lower.find(key, pos)) != std::string::npos) {
    // Only a whole parameter name: `name=` must not match inside `filename=`.
    if (pos > 0 && lower[pos - 1] != ';' && lower[pos - 1] != ' ') {
      pos += key.size();
      continue;
    }
    std::string_view rest = value.substr(pos + key.size());
    // A quoted value runs to the next quote, or to the end if none; an unquoted one runs to ';'
    // and is trimmed.
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      return std::string(rest.substr(0, rest.find('"')));
    }
    // Matching is case-insensitive, but the value keeps its original case.
    return std::string(TrimView(rest.substr(0, rest.find(';'))));
  }
  return {};
}

}  // namespace

std::vector<ReceivedPart> ParseMultipart(const RecordedRequest& request) {
  std::vector<ReceivedPart> parts;
  const std::string type = request.Header("Content-Type");
  if (!ContainsIgnoreCase(type, "multipart/form-data")) return parts;
  const std::string boundary = HeaderParam(type, "boundary");
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + boundary;
  const std::string_view body = request.body;
  // Anything before the first delimiter is skipped.
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    // E.g. for "--B\r\n<head>\r\n\r\nhello\r\n--B--" the first pass reads "hello", and the next
    // pass, which starts at the final "--B", stops at "--".
    if (body.substr(pos, 2) == "--") break;  // the closing delimiter
    if (body.substr(pos, 2) == "\r\n") pos += 2;
    const size_t head_end = body.find("\r\n\r\n", pos);
    // A part without a blank line ending its headers, or without a following delimiter, ends
    // parsing; the parts read so far are kept.
    if (head_end == std::string_view::npos) break;
    const size_t next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string_view::npos) break;
    ReceivedPart part;
    std::string_view head = body.substr(pos, head_end - pos);
    while (!head.empty()) {
      const size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      const size_t colon = line.find(':');
      // Header lines without a colon are skipped.
      if (colon != std::string_view::npos) {
        part.headers.emplace_back(std::string(TrimView(line.substr(0, colon))),
                                  std::string(TrimView(line.substr(colon + 1))));
      }
      if (eol == std::string_view::npos) break;
      head.remove_prefix(eol + 2);
    }
    const std::string disposition = part.Header("Content-Disposition");
    part.name = HeaderParam(disposition, "name");
    part.file_name = HeaderParam(disposition, "filename");
    // The CRLF before the next delimiter belongs to the delimiter, not to the content.
    part.content = std::string(body.substr(head_end + 4, next - head_end - 4));
    parts.push_back(std::move(part));
    // Steps past that CRLF so the loop resumes at the delimiter itself.
    pos = next + 2;
  }
  return parts;
}

uint16_t UnusedLoopbackPort() {
  asio::io_context ioc;
  // Binding port 0 picks a free loopback port; the acceptor closes on return, leaving that port
  // unbound.
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

FakeHandler KeyedByQuery(std::string key, std::map<std::string, FakeReply> replies, FakeReply otherwise) {
  return
      [key = std::move(key), replies = std::move(replies), otherwise = std::move(otherwise)](const RecordedRequest& r) {
        // A request without the parameter looks up the empty value, which `replies` may list like
        // any other.
        const auto it = replies.find(r.QueryParam(key));
        return it == replies.end() ? otherwise : it->second;
      };
}

}  // namespace brivel::fakes
