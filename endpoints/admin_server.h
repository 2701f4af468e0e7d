// AdminServer: the operators' HTTP listener, apart from the terminal ports.
//
// It is its own HttpServer (own I/O thread, own small handler pool, own
// limits), so a slow or flooding admin client can hold up only admin
// requests, never a terminal request. Routes are exact paths (the query
// string is ignored); only GET is served (anything else 405 with "Allow:
// GET"); an unknown path is 404. With a token set, every route not marked
// open needs "Authorization: Bearer <token>" (else 401), compared in
// constant time; the check comes before routing, so without the token
// nothing about the paths is told.
//
// Thread safety: AddRoute before Open (REQUIRES: not open). Open, Close and
// the getters from any thread but the server's own. Handlers run
// concurrently on the admin handler threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "endpoints/http_server.h"
#include "endpoints/http_types.h"

namespace brivel {

struct AdminServerOptions {
  static HttpServerOptions DefaultHttp();
  std::string token;  // empty: no authorization asked
  HttpServerOptions http = DefaultHttp();
};

class AdminServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  explicit AdminServer(AdminServerOptions options = {});
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // `open`: served without the token (health probes).
  void AddRoute(std::string path, Handler handler, bool open = false);

  bool Open(uint16_t port, const std::string& address) { return server_.Open(port, address); }
  void Close() { server_.Close(); }
  bool Active() const { return server_.Active(); }
  uint16_t Port() const { return server_.Port(); }

  // The request event; also called directly by tests.
  void Handle(const HttpRequest& Request, HttpResponse& Response) const;

 private:
  struct Route {
    Handler handler;
    bool open = false;
  };
  bool Authorized(const HttpRequest& Request) const;

  const std::string token_;
  std::unordered_map<std::string, Route> routes_;  // filled before Open
  HttpServer server_;
};

}  // namespace brivel
