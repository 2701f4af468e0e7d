// ServiceProcess: the real brivelsvc binary, started for an end-to-end test.
//
// Each instance makes a temporary program folder with its own SYSTEM.INI
// (free loopback ports, SQLite database, the work mode and extra keys asked
// for), creates the database with `brivelsvc initdb` (the demo canteen by
// default) plus any fixture SQL, starts `brivelsvc run` and waits until the
// service reports its start-up in SYS.log. The destructor stops it with
// SIGTERM and removes the folder. Every wait has a deadline; nothing sleeps
// to synchronise.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace brivel::e2e {

struct ServiceOptions {
  int work_mode = 2;
  int iplat = 1;
  bool create_db = true;                 // false: the database file is missing at start
  bool demo = true;                      // the demo canteen (else the schema only)
  std::vector<std::string> fixture_sql;  // run after the database is created
  std::string extra_ini;                 // more INI text, appended (sections and keys)
  // The upstream servers, written into the section of `iplat` (PLAT1, PLAT2 or
  // PLAT3); the defaults lead nowhere.
  std::string url_prepose = "http://127.0.0.1:9";
  std::string url_plat = "http://127.0.0.1:9";
  std::string device_sn;
  // Minutes a binding waits before it is settled (work mode 2) or released
  // (work mode 3); 0 leaves the service's default.
  int delay_pay_minutes = 0;
  int delay_clear_minutes = 0;
  bool wait_started = true;  // Start() waits for "GAppFactory.Factory Succ"
};

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

class ServiceProcess {
 public:
  static constexpr std::chrono::seconds kStartDeadline{60};

  explicit ServiceProcess(ServiceOptions options = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts the binary; false (with the reason in error()) when it did not start.
  bool Start();
  // SIGTERM and wait; the exit status (-1 when it had to be killed).
  int Stop();
  // Sends a signal to the running service; false when it is not running.
  bool Signal(int sig) const;
  // SIGKILL and wait, as a crash: the service gets no chance to clean up.
  void Kill();
  bool Running() const { return pid_ > 0; }
  // Waits until the service ends by itself (after Signal); false when it still
  // runs at the deadline. `exit_code`: its exit status, -1 when a signal ended it.
  bool WaitExit(std::chrono::milliseconds deadline, int* exit_code = nullptr);

  // Creates the database now (for a service started without one).
  bool CreateDatabase();
  // Runs SQL on the SQLite database (the sqlite3 shell).
  bool RunSql(const std::string& sql);
  std::string QueryScalar(const std::string& sql);

  // Waits until `text` appears in log/<file>.
  bool WaitForLog(const std::string& file, const std::string& text,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
  // How often `text` appears in log/<file> now.
  int CountInLog(const std::string& file, const std::string& text) const;
  std::string ReadLog(const std::string& file) const;

  // A POST with a form body on the HTTP port.
  HttpAnswer Post(const std::string& target, const std::string& form_body) const;
  // Raw bytes to the HTTP port; the whole reply until the server closes or 5 s pass.
  std::string RawHttp(const std::string& bytes) const;

  uint16_t http_port() const { return http_port_; }
  uint16_t sock_port() const { return sock_port_; }
  uint16_t admin_port() const { return admin_port_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path db_file() const { return home_ / "brivel.db"; }
  const std::string& error() const { return error_; }

 private:
  ServiceOptions options_;
  std::filesystem::path home_;
  uint16_t http_port_ = 0;
  uint16_t sock_port_ = 0;
  uint16_t admin_port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

// One HTTP/1.1 request to 127.0.0.1:`port` on a connection of its own; status
// 0 when no answer came (10 s read limit).
HttpAnswer HttpExchange(uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        const std::string& body = "");

// A free TCP port on 127.0.0.1 (bound and released).
uint16_t FreeLoopbackPort();

// Signed request bodies (application/x-www-form-urlencoded).
std::string DeviceSign(const std::string& method, const std::string& timestamp, const std::string& version,
                       const std::string& biz_content, const std::string& key);
std::string DeviceForm(const std::string& method, const std::string& biz_content,
                       const std::string& key = "Qm4TrX7wPz2LkV9c",
                       const std::string& timestamp = "2026-12-09 11:30:00", const std::string& version = "1.0");
std::string GatewaySign(const std::string& app_id, const std::string& method, const std::string& format,
                        const std::string& charset, const std::string& sign_type, const std::string& timestamp,
                        const std::string& version, const std::string& app_auth_token, const std::string& biz_content,
                        const std::string& key);
std::string GatewayForm(const std::string& method, const std::string& biz_content, const std::string& token = "",
                        const std::string& key = "");
// Checks an answer's "sign": the body without its final "sign" member, the key appended.
bool AnswerSignOk(const std::string& body, const std::string& key);

}  // namespace brivel::e2e
