/*
 * Runs the real service binary as a child process for end-to-end tests. The constructor makes a
 * temporary home folder, picks three loopback ports and writes SYSTEM.INI from the options. Start
 * creates the database with initdb and the fixture SQL when it is absent, forks the binary and
 * waits for the start-up success line in SYS.log; Stop, WaitExit and Kill end and reap it.
 * Database access goes through the sqlite3 command-line tool, log checks re-read files under
 * home/log, and Post and RawHttp talk to the HTTP port. The form and signature helpers build
 * signed requests and check signed answers with SHA-1 over ANSI text followed by a key.
 */
#include "tests/e2e/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/helpers.h"
#include "base/text.h"

namespace brivel::e2e {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// Binary mode keeps the bytes as written; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every exchange of Post, one JSON line each, appended to the file named by
// BRIVEL_API_CAPTURE (set by ctest per test): api_schema_test validates the
// answers against docs/schema/. The file is emptied on the process's first
// exchange, so it always holds the answers of the last run only.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

void CaptureExchange(const std::string& target, const std::string& form, const HttpAnswer& answer) {
  // Static, so the variable is read once per process; unset or empty turns capture off.
  static const char* const path = std::getenv("BRIVEL_API_CAPTURE");
  if (path == nullptr || *path == '\0') return;
  static std::mutex mu;
  // The mutex and flag are shared by every ServiceProcess in the process: concurrent posts append
  // whole lines, and only the very first exchange truncates.
  static bool first = true;
  const std::lock_guard<std::mutex> lock(mu);
  std::ofstream out(path, first ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
  first = false;
  out << "{\"target\":" << JsonString(target) << ",\"form\":" << JsonString(form) << ",\"status\":" << answer.status
      << ",\"body\":" << JsonString(answer.body) << "}\n";
}

// Polls `ready` until it holds or the deadline passes. The waits between
// polls are short and bounded; the condition, not the wait, decides.
template <typename Pred>
bool PollUntil(Pred ready, std::chrono::milliseconds deadline) {
  // The condition is tried before the clock, so it runs at least once; with 20 ms sleeps a 30 s
  // deadline allows about 1500 polls.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs argv through a PATH lookup with stdin_text as input and stdout captured; stderr is left to
// the test's own. Returns the exit code, 127 when exec failed, and -1 when the pipes could not be
// made or the child did not exit normally.
int RunCommand(const std::vector<std::string>& argv, const std::string& stdin_text = {}, std::string* out = nullptr) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(in_pipe[1]);
    close(out_pipe[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (!stdin_text.empty()) {
    ssize_t n = write(in_pipe[1], stdin_text.data(), stdin_text.size());
    (void)n;
  }
  // Closing the write end gives the child end of file on stdin, which sqlite3 needs before it
  // finishes a script.
  close(in_pipe[1]);
  std::string collected;
  char buf[4096];
  // Reads until end of file, that is until every holder of the pipe's write end has closed it.
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) collected.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = collected;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Binding port 0 lets the kernel choose a free port, read back with getsockname; the socket is
// closed at once, so the port is only likely, not certainly, still free when the service binds it.
uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// mkdtemp replaces the XXXXXX with unique characters and creates the folder.
ServiceProcess::ServiceProcess(ServiceOptions options) : options_(std::move(options)) {
  char tmpl[] = "/tmp/brivel_e2e_XXXXXX";
  home_ = mkdtemp(tmpl);
  http_port_ = FreeLoopbackPort();
  sock_port_ = FreeLoopbackPort();
  admin_port_ = FreeLoopbackPort();
  // The platform section follows iplat: 3 gives PLAT3, 2 gives PLAT2, any other value PLAT1. The
  // delay keys appear only when positive, and extra_ini lands after the [OTHER] lines, so it may
  // add keys there or open sections of its own.
  std::ofstream ini(home_ / "SYSTEM.INI");
  ini << "[DB1]\nsType=SQLite\nsDataName=brivel.db\niMaxPoolSize=8\n"
      << "[PORT]\niHttpPort=" << http_port_ << "\niSockPort=" << sock_port_ << "\niTimeout=12000\n"
      << "[MODE]\nWorkMode=" << options_.work_mode << "\n"
      << "[PLAT]\niPlat=" << options_.iplat << "\n"
      << "["
      << (options_.iplat == 3   ? "PLAT3"
          : options_.iplat == 2 ? "PLAT2"
                                : "PLAT1")
      << "]\n"
      << "Url_Prepose=" << options_.url_prepose << "\nUrl_ZorelPlat=" << options_.url_plat
      << "\nDeviceSN=" << options_.device_sn << "\n"
      << "[OTHER]\n"
      << (options_.delay_pay_minutes > 0 ? "iDelayPayTime=" + std::to_string(options_.delay_pay_minutes) + "\n" : "")
      << (options_.delay_clear_minutes > 0 ? "iDelayClearTime=" + std::to_string(options_.delay_clear_minutes) + "\n"
                                           : "")
      << options_.extra_ini << "\n"
      << "[ADMIN]\niAdminPort=" << admin_port_ << "\n";
}

// The service is stopped before its folder goes; setting BRIVEL_E2E_KEEP to any value keeps the
// folder, and removal errors land in ec instead of throwing.
ServiceProcess::~ServiceProcess() {
  Stop();
  std::error_code ec;
  if (std::getenv("BRIVEL_E2E_KEEP") == nullptr) fs::remove_all(home_, ec);
}

bool ServiceProcess::CreateDatabase() {
  std::vector<std::string> argv = {BRIVEL_BINARY, "initdb", "--home", home_.string()};
  if (options_.demo) argv.push_back("--demo");
  // setenv changes this test process's environment, so these values also reach every later child,
  // the service forked by Start included.
  setenv("BRIVEL_SCHEMA_DIR", BRIVEL_SCHEMA_DIR, 1);
  setenv("BRIVEL_HOME", home_.c_str(), 1);
  std::string out;
  if (RunCommand(argv, {}, &out) != 0) {
    error_ = "initdb failed: " + out;
    return false;
  }
  // Fixture scripts run in the order given; the first that fails stops the rest, with error_ set.
  for (const auto& sql : options_.fixture_sql) {
    if (!RunSql(sql)) return false;
  }
  return true;
}

bool ServiceProcess::RunSql(const std::string& sql) {
  std::string out;
  // ".bail on" makes sqlite3 stop at the first failing statement and exit non-zero, so a bad
  // statement fails the call instead of being skipped.
  if (RunCommand({"sqlite3", db_file().string()}, ".bail on\n" + sql + "\n", &out) != 0) {
    error_ = "sqlite3 failed: " + out;
    return false;
  }
  return true;
}

// The exit code is ignored: a failed query gives whatever sqlite3 printed on stdout. Trailing line
// ends are dropped, while rows of a multi-row result stay separated by newlines.
std::string ServiceProcess::QueryScalar(const std::string& sql) {
  std::string out;
  RunCommand({"sqlite3", db_file().string(), sql}, {}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool ServiceProcess::Start() {
  // The database is made only when create_db is set and the file is missing, so a restart keeps
  // the data of the earlier run.
  if (options_.create_db && !fs::exists(db_file()) && !CreateDatabase()) return false;
  const std::string out = (home_ / "stdout.txt").string();
  pid_ = fork();
  if (pid_ == 0) {
    setenv("BRIVEL_HOME", home_.c_str(), 1);
    // Both stdout and stderr go to stdout.txt, which each start truncates.
    const int fd = open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(BRIVEL_BINARY, BRIVEL_BINARY, "run", "--home", home_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  // With wait_started off the call returns right after the fork, before the service has done
  // anything.
  if (!options_.wait_started) return true;
  // SYS.log is appended across runs, so an older success line in it would satisfy this wait as
  // well.
  if (!WaitForLog("SYS.log", "GAppFactory.Factory Succ", kStartDeadline)) {
    error_ = "service did not start: " + ReadLog("SYS.log") + ReadFile(out);
    return false;
  }
  // The ports are opened by the start-up stage that logs before the success line.
  return true;
}

// SIGTERM, then up to 20 s of waitpid polls; a service still alive is killed and -1 returned.
// Otherwise the result is the exit code, or -1 when a signal ended it. pid_ is reset, so a second
// Stop returns 0.
int ServiceProcess::Stop() {
  if (pid_ <= 0) return 0;
  kill(pid_, SIGTERM);
  int status = 0;
  const bool ended = PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(20));
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends no signal; on time-out it returns false and keeps pid_, so Stop or Kill can still end the
// process.
bool ServiceProcess::WaitExit(std::chrono::milliseconds deadline, int* exit_code) {
  if (pid_ <= 0) return true;
  int status = 0;
  if (!PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline)) return false;
  pid_ = -1;
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

// False when no child is running or kill fails.
bool ServiceProcess::Signal(int sig) const { return pid_ > 0 && kill(pid_, sig) == 0; }

void ServiceProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string ServiceProcess::ReadLog(const std::string& file) const { return ReadFile(home_ / "log" / file); }

bool ServiceProcess::WaitForLog(const std::string& file, const std::string& text,
                                std::chrono::milliseconds deadline) const {
  return PollUntil([&] { return ReadLog(file).find(text) != std::string::npos; }, deadline);
}

// Counts occurrences without overlap, since the search resumes after each match: "aa" in "aaa"
// counts once.
int ServiceProcess::CountInLog(const std::string& file, const std::string& text) const {
  const std::string log = ReadLog(file);
  int n = 0;
  for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + text.size())) ++n;
  return n;
}

// Every failure, from a refused connection to a time-out or an unparsable reply, ends in the catch
// and gives status 0.
HttpAnswer HttpExchange(uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  HttpAnswer answer;
  try {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // The 10 s receive time-out bounds each read, so a silent server cannot hang the test.
    timeval tv{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    // prepare_payload sets Content-Length from the body.
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    answer.status = static_cast<int>(res.result_int());
    answer.body = res.body();
  } catch (const std::exception&) {
    answer.status = 0;
  }
  return answer;
}

HttpAnswer ServiceProcess::Post(const std::string& target, const std::string& form_body) const {
  const HttpAnswer answer =
      HttpExchange(http_port_, "POST", target, {{"Content-Type", "application/x-www-form-urlencoded"}}, form_body);
  CaptureExchange(target, form_body, answer);
  return answer;
}

// Sends the bytes unmodified and collects everything until the peer closes, an error occurs or 5 s
// pass without data; what arrived before an exception is still returned.
std::string ServiceProcess::RawHttp(const std::string& bytes) const {
  std::string reply;
  try {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), http_port_));
    timeval tv{5, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    net::write(socket, net::buffer(bytes));
    char buf[4096];
    boost::system::error_code ec;
    for (;;) {
      const size_t n = socket.read_some(net::buffer(buf), ec);
      if (ec || n == 0) break;
      reply.append(buf, n);
    }
  } catch (const std::exception&) {
  }
  return reply;
}

// The name=value pairs are joined with no separators in fixed order, converted to ANSI, followed
// by the key and hashed to lower-case SHA-1 hex.
std::string DeviceSign(const std::string& method, const std::string& timestamp, const std::string& version,
                       const std::string& biz_content, const std::string& key) {
  return Sha1HexLower(
      Utf8ToAnsi("method=" + method + "timestamp=" + timestamp + "version=" + version + "biz_content=" + biz_content) +
      Utf8ToAnsi(key));
}

std::string DeviceForm(const std::string& method, const std::string& biz_content, const std::string& key,
                       const std::string& timestamp, const std::string& version) {
  // The form carries URL-encoded values, while the signature covers the raw ones.
  return "method=" + UrlEncodeText(method) + "&timestamp=" + UrlEncodeText(timestamp) +
         "&version=" + UrlEncodeText(version) + "&biz_content=" + UrlEncodeText(biz_content) +
         "&sign=" + DeviceSign(method, timestamp, version, biz_content, key);
}

std::string GatewaySign(const std::string& app_id, const std::string& method, const std::string& format,
                        const std::string& charset, const std::string& sign_type, const std::string& timestamp,
                        const std::string& version, const std::string& app_auth_token, const std::string& biz_content,
                        const std::string& key) {
  return Sha1HexLower(Utf8ToAnsi("app_id=" + app_id + "method=" + method + "format=" + format + "charset=" + charset +
                                 "sign_type=" + sign_type + "timestamp=" + timestamp + "version=" + version +
                                 "app_auth_token=" + app_auth_token + "biz_content=" + biz_content) +
                      Utf8ToAnsi(key));
}

std::string GatewayForm(const std::string& method, const std::string& biz_content, const std::string& token,
                        const std::string& key) {
  const std::string app_id = "demo", format = "json", charset = "utf-8", sign_type = "SHA1",
                    timestamp = "2026-12-09 11:30:00", version = "1.0";
  std::string form = "app_id=" + app_id + "&method=" + UrlEncodeText(method) + "&format=" + format +
                     "&charset=" + charset + "&sign_type=" + sign_type + "&timestamp=" + UrlEncodeText(timestamp) +
                     "&version=" + version + "&biz_content=" + UrlEncodeText(biz_content);
  // The form has app_auth_token only when a token is given, but the signature always includes
  // "app_auth_token=", then empty.
  if (!token.empty()) form += "&app_auth_token=" + UrlEncodeText(token);
  return form + "&sign=" +
         GatewaySign(app_id, method, format, charset, sign_type, timestamp, version, token, biz_content, key);
}

bool AnswerSignOk(const std::string& body, const std::string& key) {
  const std::string marker = ",\"sign\":\"";
  const size_t pos = body.rfind(marker);
  // At least 42 characters must follow the marker: the 40 hex digits plus the closing quote and
  // brace.
  if (pos == std::string::npos || body.size() < pos + marker.size() + 42) return false;
  const std::string sign = body.substr(pos + marker.size(), 40);
  // The signed text is the body before the marker closed with "}": {"a":1,"sign":"…"} is checked
  // against {"a":1}.
  const std::string text = body.substr(0, pos) + "}";
  return Sha1HexLower(Utf8ToAnsi(text) + Utf8ToAnsi(key)) == sign;
}

}  // namespace brivel::e2e
