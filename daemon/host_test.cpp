/*
 * Tests the daemon host: command-line parsing and its error texts, the systemd unit text and its
 * install, uninstall and signalling through systemctl, the packaged unit file, and how the service
 * loop retries the application factory and then logs status. Each test builds its own inputs. The
 * signalling test puts a script named systemctl first on PATH and restores PATH before it checks
 * the recorded calls.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/testing/temp_dir.h"
#include "daemon/command_line.h"
#include "daemon/service_host.h"
#include "daemon/service_loop.h"
#include "daemon/systemd_unit.h"

namespace brivel::host {
namespace {

TEST(CommandLineTest, SwitchForms) {
  // In the fourth case -name gets no value because the next argument is a switch, so the default
  // name stays while -display takes X.
  struct {
    std::vector<std::string> args;
    std::string name, display, command;
  } cases[] = {
      {{"p", "run"}, "BrivelService", "BrivelSvc", "run"},
      {{"p", "run", "-name", "Second", "/DISPLAY", "Second Svc"}, "Second", "Second Svc", "run"},
      {{"p", "install", "-NameSecond", "-display:Two"}, "Second", "Two", "install"},
      {{"p", "-name", "-display", "X", "run"}, "BrivelService", "X", "run"},  // a switch is not a value
      {{"p", "/name:A", "run", "--home", "/tmp/h"}, "A", "BrivelSvc", "run"},
  };
  // Each case checks name, display and command, and c.args[1] labels any failure.
  for (const auto& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.name, c.name) << c.args[1];
    EXPECT_EQ(cl.display, c.display) << c.args[1];
    EXPECT_EQ(cl.command, c.command) << c.args[1];
  }
  EXPECT_EQ(ParseCommandLine({"p", "run", "--home", "/tmp/h", "--console"}).home, "/tmp/h");
  EXPECT_TRUE(ParseCommandLine({"p", "run", "--console"}).console);
}

TEST(CommandLineTest, UnknownSwitchesAndStrayArgumentsAreErrors) {
  // --hom is neither --home nor --home=, and -console has a single dash, so both fall to the
  // unknown-switch error. The last two cases must give no error at all.
  struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"p", "run", "--hom", "/tmp/h"}, "unknown switch '--hom'"},
      {{"p", "run", "-console"}, "unknown switch '-console'"},
      {{"p", "run", "/x"}, "unknown switch '/x'"},
      {{"p", "run", "extra"}, "unexpected argument 'extra'"},
      {{"p", "run", "--home"}, "--home needs a folder"},
      {{"p", "run", "--home="}, "--home needs a folder"},
      {{"p", "run", "-name", "A", "-display:B", "--home=/h", "--console"}, ""},
      {{"p", "initdb", "--demo"}, ""},
  };
  for (const auto& c : cases) {
    // c.args[2] labels any failure; every case has at least three arguments.
    EXPECT_EQ(ParseCommandLine(c.args).error, c.error) << c.args[2];
  }
  // --help sets help even without a command.
  EXPECT_TRUE(ParseCommandLine({"p", "--help"}).help);
  EXPECT_TRUE(ParseCommandLine({"p", "run", "-h"}).help);
  EXPECT_TRUE(ParseCommandLine({"p", "initdb", "--demo"}).demo);
}

TEST(SystemdUnitTest, UnitCarriesNameDescriptionAndSwitches) {
  CommandLine cl = ParseCommandLine({"p", "install", "-name", "Second", "-display", "Second Svc"});
  const std::string text = SystemdUnitText(cl, "/opt/brivel/brivelsvc");
  EXPECT_NE(text.find("Description=Second Svc - Brivel<同步服务>(Zorel):为营养出品、无感称重等终端提供服务。\n"),
            std::string::npos);
  EXPECT_NE(text.find("ExecStart=\"/opt/brivel/brivelsvc\" run -name \"Second\" -display \"Second Svc\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(text.find("Type=notify\nNotifyAccess=main\nWatchdogSec=30s\nTimeoutStartSec=infinity\n"),
            std::string::npos);
  EXPECT_NE(text.find("ReadWritePaths=\"/opt/brivel\"\n"), std::string::npos) << text;  // the program folder
  // Without a user argument, the unit contains no User= line.
  EXPECT_EQ(text.find("User="), std::string::npos);
  EXPECT_NE(text.find("LimitNOFILE=65536\n"), std::string::npos);
  // At start the soft limit is raised to the hard one.
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // The returned limit is compared with the hard limit read just above.
  EXPECT_EQ(RaiseOpenFileLimit(), static_cast<uint64_t>(lim.rlim_max));

  // The third argument names the service user, which brings in the User= line and the confining
  // settings checked below.
  const std::string confined =
      SystemdUnitText(ParseCommandLine({"p", "install", "--home", "/var/lib/brivel"}), "/usr/bin/brivelsvc", "brivel");
  for (const char* line : {"User=brivel\n", "ReadWritePaths=\"/var/lib/brivel\"\n", "ProtectSystem=strict\n",
                           "ProtectHome=yes\n", "NoNewPrivileges=yes\n", "PrivateTmp=yes\n", "RestartSec=2\n",
                           "After=network-online.target\n", "CapabilityBoundingSet=\n"}) {
    EXPECT_NE(confined.find(line), std::string::npos) << line;
  }
  // A program folder under /home stays readable.
  EXPECT_NE(SystemdUnitText(ParseCommandLine({"p", "install", "--home", "/home/ops/canteen"}), "/x/brivelsvc")
                .find("ProtectHome=read-only\n"),
            std::string::npos);

  const brivel::testing::TempDir tmp("brivel_unit");
  const std::filesystem::path& dir = tmp.path();
  std::string err;
  // The unit file is written as <name>.service into the given folder, which here is a temporary
  // one.
  ASSERT_TRUE(InstallUnit(cl, "/opt/brivel/brivelsvc", dir, err)) << err;
  EXPECT_TRUE(std::filesystem::exists(dir / "Second.service"));
  ASSERT_TRUE(UninstallUnit(cl, dir, err));
  EXPECT_FALSE(std::filesystem::exists(dir / "Second.service"));
  // A second uninstall fails, and err must mention that there is no unit.
  EXPECT_FALSE(UninstallUnit(cl, dir, err));  // no such unit: an error, not silence
  EXPECT_NE(err.find("no unit"), std::string::npos) << err;
  cl.name = "../evil";
  // A name that climbs out of the folder is refused.
  EXPECT_FALSE(InstallUnit(cl, "/x", dir, err));
}

// pause / continue send SIGUSR1 / SIGUSR2 to the unit's main process through
// systemctl (a stand-in that records its arguments here).
TEST(SystemdUnitTest, PauseAndContinueSignalTheInstalledUnit) {
  // mkdtemp replaces the X's with a unique name and creates the folder.
  char tmpl[] = "/tmp/brivel_ctl_XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const auto calls = dir / "calls";
  // The script appends its arguments to the calls file and exits with status 5 for Broken.service,
  // so SignalUnit's failure path is exercised.
  std::ofstream(dir / "systemctl") << "#!/bin/sh\necho \"$*\" >> " << calls.string()
                                   << "\ncase \"$*\" in *Broken.service) exit 5;; esac\n";
  std::filesystem::permissions(dir / "systemctl", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  // Prepending dir puts the script ahead of any other systemctl on PATH.
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

  std::string err;
  EXPECT_TRUE(SignalUnit(ParseCommandLine({"p", "pause", "-name", "Second"}), true, err)) << err;
  // continue without -name targets the default BrivelService and sends SIGUSR2.
  EXPECT_TRUE(SignalUnit(ParseCommandLine({"p", "continue"}), false, err)) << err;
  EXPECT_FALSE(SignalUnit(ParseCommandLine({"p", "pause", "-name", "Broken"}), true, err));
  // The invalid name is refused before systemctl runs, so the calls file holds only three lines
  // and err holds the refusal.
  EXPECT_FALSE(SignalUnit(ParseCommandLine({"p", "pause", "-name", "../evil"}), true, err));
  EXPECT_EQ(err, "invalid service name: ../evil");
  // PATH is restored before the checks below, which works because EXPECT failures above do not
  // return early.
  setenv("PATH", old_path.c_str(), 1);

  std::ifstream in(calls);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "kill -s SIGUSR1 --kill-who=main Second.service\n"
            "kill -s SIGUSR2 --kill-who=main BrivelService.service\n"
            "kill -s SIGUSR1 --kill-who=main Broken.service\n");
  std::filesystem::remove_all(dir);
}

// The Debian package ships the unit `install` would write for it, so the two
// never drift apart.
TEST(SystemdUnitTest, ThePackagedUnitIsTheInstalledOne) {
  std::ifstream in(BRIVEL_PACKAGED_UNIT);
  std::stringstream packaged;
  packaged << in.rdbuf();
  CommandLine cl = ParseCommandLine({"p", "install", "-name", "brivelsvc", "--home", "/var/lib/brivel"});
  // BRIVEL_PACKAGED_UNIT is a macro naming the packaged file. Its contents must equal, byte for
  // byte, the text install would write for this command line.
  EXPECT_EQ(packaged.str(), SystemdUnitText(cl, "/usr/bin/brivelsvc", "brivel"));
}

class FakeFactory : public IAppFactory {
 public:
  // Counts each call and fails with an error text while fail is true.
  bool Factory(std::string& sErr) override {
    ++calls;
    if (fail) sErr = "初始化错误- 对象";
    return !fail;
  }
  std::string StatusText() override { return "status"; }
  bool fail = true;
  int calls = 0;
};

TEST(ServiceLoopTest, RetriesEveryTurnUntilSuccessThenStatusEvery30s) {
  ManualClock clock(DateTime::Encode(2026, 12, 9, 11, 30));
  ScopedClock scope(clock);
  std::vector<std::string> lines;
  // The observer collects each system-log message so the whole sequence can be compared at the
  // end.
  GSysLog().SetObserver([&](int, std::string_view m) { lines.emplace_back(m); });

  ServiceLoop loop;
  // This turn and the 24 after SetFactory make 25 turns with no Factory call.
  loop.Turn();  // no factory yet: the counter moves, nothing runs
  FakeFactory f;
  loop.SetFactory(&f);
  for (int i = 0; i < 24; ++i) loop.Turn();  // without a factory it is looked for every 25th turn
  EXPECT_EQ(f.calls, 0);
  // The next two turns each call Factory, and both calls fail.
  loop.Turn();
  loop.Turn();
  EXPECT_EQ(f.calls, 2);  // after a failure, every turn tries again
  f.fail = false;
  // A successful call starts the loop, and no further Factory call follows, so calls ends at 3.
  loop.Turn();
  EXPECT_TRUE(loop.Started());
  // The advance of 29,999 ms and then 1 more brings the clock 30,000 ms past the start. The
  // expected log ends with two status lines taken from StatusText.
  clock.Advance(29999);
  loop.Turn();
  clock.Advance(1);
  loop.Turn();
  loop.Turn();
  GSysLog().SetObserver(nullptr);

  std::vector<std::string> expected = {"GAppFactory.Factory Err - 初始化错误- 对象",
                                       "GAppFactory.Factory Err - 初始化错误- 对象", "GAppFactory.Factory Succ",
                                       "status", "status"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(f.calls, 3);
}

}  // namespace
}  // namespace brivel::host
