// The entry of every Windows test suite: the programs are linked with a
// Unicode entry, so GoogleTest gets its arguments as UTF-16.
#include <gtest/gtest.h>

#include "kestrune/fw/trace.hpp"

int wmain(int argc, wchar_t** argv) {
  kestrune::fw::trace_wmain();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
