/*
 * Sets the admin listener's small HTTP defaults and gates each request in a fixed order. The token
 * is checked first, then the route, then the method, and finally the handler runs with exceptions
 * turned into 500. Only answers that reach the handler step get "Cache-Control: no-store"; the
 * 401, 404 and 405 answers return before it.
 */
#include "endpoints/admin_server.h"

#include <exception>

#include "base/log.h"

namespace brivel {

// One I/O thread, two handler threads, a queue of 16, 32 connections and 4096-byte bodies keep
// admin load apart from terminal traffic.
HttpServerOptions AdminServerOptions::DefaultHttp() {
  HttpServerOptions o;
  o.name = "AdminSVR";
  o.io_threads = 1;
  o.max_handler_threads = 2;
  o.handler_queue_limit = 16;
  o.max_connections = 32;
  o.body_limit = 4096;
  o.header_limit = 8192;
  o.request_timeout = std::chrono::seconds(10);
  o.idle_timeout = std::chrono::seconds(30);
  o.write_timeout = std::chrono::seconds(10);
  return o;
}

// token_ and routes_ are declared before server_, so both exist before the server that calls
// Handle through this.
AdminServer::AdminServer(AdminServerOptions options)
    : token_(std::move(options.token)),
      server_([this](const HttpRequest& rq, HttpResponse& rs) { Handle(rq, rs); }, options.http) {}

// The server is closed first, while routes_ and token_ still exist.
AdminServer::~AdminServer() { server_.Close(); }

void AdminServer::AddRoute(std::string path, Handler handler, bool open) {
  // Adding the same path again replaces its handler and open flag.
  routes_[std::move(path)] = Route{std::move(handler), open};
}

bool AdminServer::Authorized(const HttpRequest& Request) const {
  if (token_.empty()) return true;
  const std::string_view given = Request.Header("Authorization");
  const std::string want = "Bearer " + token_;
  // Every byte is compared whatever the first difference, so the answer's
  // timing tells nothing about the token.
  unsigned diff = given.size() == want.size() ? 0u : 1u;
  for (size_t i = 0; i < want.size(); ++i) {
    diff |= static_cast<unsigned char>(want[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
  }
  return diff == 0;
}

void AdminServer::Handle(const HttpRequest& Request, HttpResponse& Response) const {
  const auto it = routes_.find(Request.Path());
  // An unknown path counts as not open, so without the token it is answered 401 before 404 could
  // reveal it.
  const bool open = it != routes_.end() && it->second.open;
  if (!open && !Authorized(Request)) {
    Response = HttpResponse::Error(401);
    Response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return;
  }
  if (it == routes_.end()) {
    Response = HttpResponse::Error(404);
    return;
  }
  if (Request.Method() != "GET") {
    Response = HttpResponse::Error(405);
    Response.headers.emplace_back("Allow", "GET");
    return;
  }
  // Only std::exception is caught and logged with the path; the 500 replaces whatever the handler
  // had written.
  try {
    it->second.handler(Request, Response);
  } catch (const std::exception& e) {
    GSysLog().AddLog(llError, "Admin " + Request.Path() + " Err - " + e.what());
    Response = HttpResponse::Error(500);
  }
  Response.headers.emplace_back("Cache-Control", "no-store");
}

}  // namespace brivel
