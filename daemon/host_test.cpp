#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "daemon/command_line.h"
#include "daemon/service_host.h"
#include "daemon/service_loop.h"
#include "daemon/systemd_unit.h"

namespace brivel::host {
namespace {

TEST(CommandLineTest, SwitchForms) {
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
  for (const auto& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.name, c.name) << c.args[1];
    EXPECT_EQ(cl.display, c.display) << c.args[1];
    EXPECT_EQ(cl.command, c.command) << c.args[1];
  }
  EXPECT_EQ(ParseCommandLine({"p", "run", "--home", "/tmp/h", "--console"}).home, "/tmp/h");
  EXPECT_TRUE(ParseCommandLine({"p", "run", "--console"}).console);
}

TEST(SystemdUnitTest, UnitCarriesNameDescriptionAndSwitches) {
  CommandLine cl = ParseCommandLine({"p", "install", "-name", "Second", "-display", "Second Svc"});
  const std::string text = SystemdUnitText(cl, "/opt/brivel/brivelsvc");
  EXPECT_NE(text.find("Description=Second Svc - Brivel<同步服务>(Zorel):为营养出品、无感称重等终端提供服务。\n"),
            std::string::npos);
  EXPECT_NE(text.find("ExecStart=\"/opt/brivel/brivelsvc\" run -name \"Second\" -display \"Second Svc\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(text.find("LimitNOFILE=65536\n"), std::string::npos);
  // At start the soft limit is raised to the hard one.
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_EQ(RaiseOpenFileLimit(), static_cast<uint64_t>(lim.rlim_max));

  char tmpl[] = "/tmp/brivel_unit_XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  std::string err;
  ASSERT_TRUE(InstallUnit(cl, "/opt/brivel/brivelsvc", dir, err)) << err;
  EXPECT_TRUE(std::filesystem::exists(dir / "Second.service"));
  ASSERT_TRUE(UninstallUnit(cl, dir, err));
  EXPECT_FALSE(std::filesystem::exists(dir / "Second.service"));
  cl.name = "../evil";
  EXPECT_FALSE(InstallUnit(cl, "/x", dir, err));
  std::filesystem::remove_all(dir);
}

class FakeFactory : public IAppFactory {
 public:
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
  GSysLog().SetObserver([&](int, std::string_view m) { lines.emplace_back(m); });

  ServiceLoop loop;
  loop.Turn();  // no factory yet: the counter moves, nothing runs
  FakeFactory f;
  loop.SetFactory(&f);
  for (int i = 0; i < 24; ++i) loop.Turn();  // without a factory it is looked for every 25th turn
  EXPECT_EQ(f.calls, 0);
  loop.Turn();
  loop.Turn();
  EXPECT_EQ(f.calls, 2);  // after a failure, every turn tries again
  f.fail = false;
  loop.Turn();
  EXPECT_TRUE(loop.Started());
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
