/*
 * Tests ReadPara on SYSTEM.INI files written into a fresh temporary folder. It covers the defaults
 * for a missing or empty file, the clamping of out-of-range values, and the defaults that replace
 * unreadable numbers. It also covers how iPlat picks the platform section, and the two debug log
 * lines.
 */
#include "base/run_para.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/log.h"
#include "base/testing/temp_dir.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;

class RunParaTest : public ::testing::Test {
 protected:
  brivel::testing::TempDir tmp_{"brivel_ini"};
  const fs::path& dir_ = tmp_.path();
  // Overwrites the folder's one SYSTEM.INI on each call, so a test can read several files in turn.
  // The temporary ofstream closes and flushes at the end of the statement, before ReadPara opens
  // the file.
  fs::path Write(const std::string& text) {
    const fs::path p = dir_ / "SYSTEM.INI";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

TEST_F(RunParaTest, MissingFileChangesNothing) {
  TRunPara p;
  p.iHttpPort = 7;
  // A missing file returns false and sets no defaults: the preset port survives, and the signkey
  // stays empty instead of taking kDefaultDeviceSignkey.
  EXPECT_FALSE(ReadPara(dir_ / "SYSTEM.INI", p));
  EXPECT_EQ(p.iHttpPort, 7);
  EXPECT_TRUE(p.sDeviceSignkey.empty());
}

TEST_F(RunParaTest, DefaultsForAnEmptyFile) {
  TRunPara p;
  ASSERT_TRUE(ReadPara(Write(""), p));
  EXPECT_EQ(p.iHttpPort, 42000);
  EXPECT_EQ(p.iSockPort, 41589);
  EXPECT_EQ(p.iTimeout, 12000);
  EXPECT_EQ(p.sBaudRate, "38400");
  EXPECT_EQ(p.iWorkMode, 1);
  EXPECT_EQ(p.iPlat, 1);
  EXPECT_EQ(p.url_dishs, "127.0.0.1");
  EXPECT_EQ(p.Url_Prepose, "http://127.0.0.1:5008");
  EXPECT_EQ(p.Url_ZorelPlat, "http://127.0.0.1:8071");
  EXPECT_EQ(p.iStoken, 30000);
  EXPECT_EQ(p.cMinBalace, Currency());
  EXPECT_EQ(p.cPayDefiniteValue, Currency::FromInt(-1));
  EXPECT_EQ(p.iDelayPayTime, 10);
  EXPECT_EQ(p.iDelayClearTime, 20);
  EXPECT_EQ(p.iMultiTagMode, 1);
  EXPECT_EQ(p.iLogLevel, 6);
  EXPECT_EQ(p.iDishWeightMax, 1000);
  EXPECT_EQ(p.iLogMaxTotalMB, 1024);
  EXPECT_EQ(p.sDeviceSignkey, kDefaultDeviceSignkey);
  EXPECT_EQ(p.iSslVerify, 1);
  EXPECT_TRUE(p.sCAFile.empty());
  EXPECT_EQ(p.iHandshakeTimeOut, 30000);
  EXPECT_EQ(p.iSockMaxPerAddr, 1024);
  EXPECT_EQ(p.iHttpMaxPerAddr, 1024);
}

TEST_F(RunParaTest, ConnectionLimits) {
  struct Case {
    const char* ini;
    int32_t handshake, sock, http;
  };
  // Low values are raised and high values lowered. Handshake 5 becomes the 1000 minimum, and
  // 99999999 becomes the 3600000 maximum. Sock -1 gives 0 (no limit), and an omitted key keeps
  // 1024.
  const Case cases[] = {
      {"iHandshakeTimeOut=0\niSockMaxPerAddr=0\niHttpMaxPerAddr=0\n", 0, 0, 0},  // 0: off
      {"iHandshakeTimeOut=5\niSockMaxPerAddr=-1\niHttpMaxPerAddr=8\n", 1000, 0, 8},
      {"iHandshakeTimeOut=99999999\niSockMaxPerAddr=64\n", 3600000, 64, 1024},
  };
  for (const Case& c : cases) {
    TRunPara p;
    ASSERT_TRUE(ReadPara(Write(std::string("[PORT]\n") + c.ini), p));
    EXPECT_EQ(p.iHandshakeTimeOut, c.handshake) << c.ini;
    EXPECT_EQ(p.iSockMaxPerAddr, c.sock) << c.ini;
    EXPECT_EQ(p.iHttpMaxPerAddr, c.http) << c.ini;
  }
}

TEST_F(RunParaTest, LimitsAndLowBytes) {
  TRunPara p;
  ASSERT_TRUE(ReadPara(Write("[MODE]\nWorkMode=258\nEnableUpLoadNormalPayDetail=257\n"
                             "[OTHER]\niDelayClearTime=5\niDelayPayTime=0\niDishWeightMax=100000\n"
                             "cMinBalace=800\ncPayDefiniteValue=2.5\niLogMaxTotalMB=10\n"),
                       p));
  // The byte-sized fields keep only the low byte: 258 is 256 + 2, giving 2, and 257 gives 1.
  EXPECT_EQ(p.iWorkMode, 2);
  EXPECT_EQ(p.iEnableUpLoadNormalPayDetail, 1);
  // With this file and the next: iDelayClearTime 5 gives 20 and 99 gives 60. iDishWeightMax 100000
  // gives 30000 and 1 gives 500. cMinBalace 800 gives 500 and -3 gives 0.
  EXPECT_EQ(p.iDelayClearTime, 20);
  EXPECT_EQ(p.iDelayPayTime, 1);
  EXPECT_EQ(p.iDishWeightMax, 30000);
  EXPECT_EQ(p.cMinBalace, Currency::FromInt(500));
  // The raw Currency value holds four decimals: 2.5 reads as 25000.
  EXPECT_EQ(p.cPayDefiniteValue.raw(), 25000);
  EXPECT_EQ(p.iLogMaxTotalMB, 64);  // the four logs' own files must fit

  ASSERT_TRUE(ReadPara(Write("[OTHER]\ncMinBalace=-3\niDelayClearTime=99\niDishWeightMax=1\niLogMaxTotalMB=0\n"), p));
  EXPECT_EQ(p.iLogMaxTotalMB, 0);  // no cap
  EXPECT_EQ(p.cMinBalace, Currency());
  EXPECT_EQ(p.iDelayClearTime, 60);
  EXPECT_EQ(p.iDishWeightMax, 500);
}

TEST_F(RunParaTest, UnreadableNumbersGiveDefaults) {
  TRunPara p;
  // Text, a number beyond int32 and a Currency value that is not a number or too large each leave
  // the default. The [PORT] section repeated after the line of invalid bytes does not replace the
  // first iHttpPort.
  ASSERT_TRUE(ReadPara(Write("[PORT]\niHttpPort=abc\niSockPort=99999999999\n[OTHER]\ncMinBalace=lots\n"
                             "cPayDefiniteValue=1e300\n\xFF\xFE garbage\n[PORT]\niHttpPort=1\n"),
                       p));
  EXPECT_EQ(p.iHttpPort, 42000);
  EXPECT_EQ(p.iSockPort, 41589);
  EXPECT_EQ(p.cMinBalace, Currency());
  EXPECT_EQ(p.cPayDefiniteValue, Currency::FromInt(-1));
}

TEST_F(RunParaTest, PlatformSectionFollowsIPlat) {
  TRunPara p;
  ASSERT_TRUE(ReadPara(Write("[PLAT]\niPlat=3\n[PLAT1]\nUrl_Prepose=http://p1\nDeviceSN=S1\n"
                             "[PLAT3]\nUrl_ZorelPlat=http://z3\nDeviceSN=S3\nMerchId=M3\nEquipmentType=7\n"),
                       p));
  EXPECT_TRUE(p.Url_Prepose.empty());  // not read with iPlat 3
  EXPECT_EQ(p.Url_ZorelPlat, "http://z3");
  EXPECT_EQ(p.sDeviceSN, "S3");
  EXPECT_EQ(p.sMerchId, "M3");
  // EquipmentType=7 is stored as 1.
  EXPECT_EQ(p.sEquipmentType, 1);

  TRunPara q;
  ASSERT_TRUE(ReadPara(Write("[PLAT]\niPlat=2\n[PLAT1]\nDeviceSN=S1\n[PLAT2]\nDeviceSN=S2\nMerchId=x\n"), q));
  EXPECT_EQ(q.sDeviceSN, "S2");
  // With iPlat 2, MerchId is not read even though the section has one.
  EXPECT_TRUE(q.sMerchId.empty());
  TRunPara r;
  // An iPlat of 9 takes its device serial from [PLAT1].
  ASSERT_TRUE(ReadPara(Write("[PLAT]\niPlat=9\n[PLAT1]\nDeviceSN=S1\n"), r));
  EXPECT_EQ(r.sDeviceSN, "S1");
}

TEST_F(RunParaTest, LogsThePathAndTheRunParameterLine) {
  std::vector<std::string> lines;
  GSysLog().SetObserver([&](int level, std::string_view m) {
    EXPECT_EQ(level, llDebug);
    lines.emplace_back(m);
  });
  TRunPara p;
  const fs::path file = Write("[MODE]\nWorkMode=3\n[PLAT]\niPlat=0\n");
  ReadPara(file, p);
  // Removed before the checks, so nothing logged later reaches `lines`, which dies with the test.
  GSysLog().SetObserver(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "读取配置参数-" + file.string());
  // The default log level 6 is shown, and the upload flag is 0 when not given.
  EXPECT_EQ(lines[1], "运行参数 - MODE: [3] [0] ; PLAT: [0]; LogLevel: [6]");
}

}  // namespace
}  // namespace brivel
