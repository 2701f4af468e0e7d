#include "app/app_factory.h"

#include <exception>

#include "base/clock.h"
#include "base/log.h"
#include "cache/file_purge.h"

namespace brivel {

TAppFactory::TAppFactory(const std::filesystem::path& program_folder, AppWiring wiring)
    : run_(std::make_unique<TAppRunClass>(program_folder, std::move(wiring))) {
  if (const std::string warning = DefaultDeviceKeyWarning(run_->RunPara()); !warning.empty()) {
    GSysLog().AddLog(llWarning, warning);
  }
  try {
    cache::PurgeFilesBefore(nullptr, program_folder / "log", 1, Clock().Now().AddDays(-kLogKeepDays));
  } catch (...) {
    // An old log that cannot be removed never stops the service.
  }
}

TAppFactory::~TAppFactory() {
  if (!run_) return;
  run_->DestroyThread();
  run_->UnActiveCommService();
  SetGAppRunClass(nullptr);
  run_.reset();
}

bool TAppFactory::Factory(std::string& sErr) {
  TAppRunClass& ctx = *run_;
  // Handlers see the run context from the first stage on; the endpoints
  // only listen from the last one.
  SetGAppRunClass(&ctx);
  ctx.InitGlobalParam();
  if (!ctx.InitDBOBJ()) {
    sErr = "初始化错误- 对象";
    return false;
  }
  if (!ctx.CreateCommService()) {
    sErr = "初始化错误- 创建HTTP及TCP服务";
    return false;
  }
  if (!ctx.InitThread(false)) {
    sErr = "初始化错误- 线程";
    return false;
  }
  if (!ctx.ActiveCommService()) {
    sErr = "初始化错误- 启动HTTP及TCP服务";
    return false;
  }
  return true;
}

std::string TAppFactory::StatusText() {
  if (!run_) return {};
  return run_->GetThreadsInfo("; ") + (run_->ConnLink ? run_->ConnLink->GetCount() : std::string());
}

}  // namespace brivel
