// The integration tests share one GTK main thread, the test runner's.
#include <gtest/gtest.h>

#include "integration/session.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  return RUN_ALL_TESTS();
}
