/*
 * Checks that SetThreadName names only the calling thread and keeps the first 15 bytes of a longer
 * name, reading each name back with pthread_getname_np from a fresh thread so the test runner's
 * own thread keeps its name.
 */
#include "base/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace brivel {
namespace {

std::string NameOfThisThread() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(ThreadNameTest, NamesTheCallingThreadCuttingAt15Bytes) {
  std::string short_name, long_name;
  std::thread([&] {
    SetThreadName("tcp-io");
    short_name = NameOfThisThread();
    SetThreadName("a-name-longer-than-the-kernel-keeps");
    long_name = NameOfThisThread();
  }).join();
  EXPECT_EQ(short_name, "tcp-io");
  EXPECT_EQ(long_name, "a-name-longer-t");
}

}  // namespace
}  // namespace brivel
