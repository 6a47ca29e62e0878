#pragma once
// Runs a value-parameterised suite once per host habit (hosting/host_habits.h):
//   class MySuite : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
//   TEST_P(MySuite, Something) { ... GetParam() ... }
//   VASK_HOST_HABIT_TESTS(MySuite);
// Instances are named <test>/<habit> ("Hosts/MySuite.Something/float_host";
// a suite over more than the habits ends its instance names with the habit);
// a program declared with vask_test(... HOST_HABITS) gets one CTest entry per
// habit. Header only: test programs include it, nothing links it.
#include <gtest/gtest.h>

#include <string>

#include "hosting/host_habits.h"

#define VASK_HOST_HABIT_TESTS(Suite)                                                               \
    INSTANTIATE_TEST_SUITE_P(Hosts, Suite, ::testing::ValuesIn(::vask::hosting::everyHostHabit()), \
                             [](const ::testing::TestParamInfo<::vask::hosting::HostHabits>& habit) { \
                                 return std::string(habit.param.name);                              \
                             })
