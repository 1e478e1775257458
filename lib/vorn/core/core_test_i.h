#pragma once
// Helpers of the runtime core's tests.

#include <functional>

#include <gtest/gtest.h>
#include <test_board.h>

#include "thread.h"

namespace vorn_test {

/** Runs `body` on the simulated board and expects it to crash with a report matching `regex`. */
#define EXPECT_CRASH(body, regex) \
    EXPECT_EXIT(vorn_sim_harness_run([&] { body; }), testing::ExitedWithCode(4), regex)

/** A thread running `body`; freed by the caller (after join) or never started. */
inline VornThread* spawn(const char* name, std::function<int32_t()>* body,
                         VornThreadPriority priority = VornThreadPriorityNormal) {
    VornThread* thread = vorn_thread_alloc_ex(
        name, 4096,
        [](void* context) { return (*static_cast<std::function<int32_t()>*>(context))(); }, body);
    vorn_thread_set_priority(thread, priority);
    vorn_thread_start(thread);
    return thread;
}

}  // namespace vorn_test
