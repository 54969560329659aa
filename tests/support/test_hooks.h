// Whether the programs and the host layer of this build have the test hooks
// (DOS_TEST_SIGNAL, DOS_TEST_BAD_SECTORS, DOS_TEST_SLOW_SECTORS), which only
// the build option WITH_TEST_HOOKS compiles in; a test that needs one skips
// without them.
#pragma once

#include <gtest/gtest.h>

namespace test {

#ifdef DOS_TEST_HOOKS
inline constexpr bool TEST_HOOKS_BUILT = true;
#else
inline constexpr bool TEST_HOOKS_BUILT = false;
#endif

}  // namespace test

// Skips the running test when the build has no test hooks; `hook` names the
// one the test needs.
#define SKIP_WITHOUT_TEST_HOOKS(hook)                                             \
  do {                                                                           \
    if (!test::TEST_HOOKS_BUILT)                                                 \
      GTEST_SKIP() << hook << " is compiled in only with -DWITH_TEST_HOOKS=ON";  \
  } while (0)
