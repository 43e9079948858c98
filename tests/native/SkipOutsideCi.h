#pragma once

// A check that cannot run here (no display, a tool or a built format missing) skips with its
// reason on a developer's machine, and fails under CI=true: a CI run that skipped a check could be
// green while a format is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace velmora::test
{
inline bool runningInCi()
{
    const auto* ci = std::getenv ("CI");
    return ci != nullptr && std::strcmp (ci, "") != 0 && std::strcmp (ci, "false") != 0 && std::strcmp (ci, "0") != 0;
}
} // namespace velmora::test

// Use as a statement; leaves the test (or its SetUp) either way.
#define VELMORA_SKIP_OUTSIDE_CI(reason)                              \
    do                                                               \
    {                                                                \
        if (::velmora::test::runningInCi())                          \
            GTEST_FAIL() << "cannot run under CI=true: " << reason; \
        GTEST_SKIP() << reason;                                      \
    } while (false)
