#include "base/thread_name.h"

#include <pthread.h>

#include <string>

namespace brivel {

void SetThreadName(std::string_view name) {
  constexpr size_t kMaxLen = 15;  // the kernel's limit without the terminating zero
  const std::string cut(name.substr(0, kMaxLen));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace brivel
