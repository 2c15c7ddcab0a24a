#include "common/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "workbook/stream_workbook.h"

namespace vorpane {
namespace {

// A process that taskset, a cpuset or a container narrows to one processor runs one thread of
// compression by default, not one for each processor of the machine.
TEST(Cores, TheDefaultFollowsTheProcessorsTheProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int cores = available_cores();
  const int threads = default_threads();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(cores, 1);
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(available_cores(), CPU_COUNT(&all));
}

}  // namespace
}  // namespace vorpane
