#include "orvane/stand_in/service.hpp"

#include <gtest/gtest.h>

TEST(StandIn, Builds) {}
