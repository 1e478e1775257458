/*
 * Checks the toolkit's threads, mutexes and thread sync on a simulated kernel, with the test
 * bodies run inside vorn_sim_harness_run. Worker threads report through plain structs that the
 * test owns, and the test sleeps with vorn_delay_ms to let them run before it reads the results.
 * The last test goes further and renders a real frame, using an image decoder as a probe to learn
 * which thread does the drawing.
 */
#include <gtest/gtest.h>
#include <test_board.h>
#include <task.h>

#include <lvgl.h>
#include <string>
#include <vector>

#include <vorn/core/kernel.h>
#include <vorn/core/mutex.h>
#include <vorn/core/thread.h>

namespace {

struct Seen {
    std::string name;
    UBaseType_t priority = 0;
    void* user_data = nullptr;
};

// Runs on the thread under test and describes that thread. It stores the context pointer itself,
// so comparing user_data with the address of the Seen proves that the argument arrived unchanged.
void record_current(void* context) {
    auto* seen = static_cast<Seen*>(context);
    // The kernel's thread id is used directly as a FreeRTOS task handle, so name and priority come
    // from the scheduler and not from the layer being tested.
    auto task = static_cast<TaskHandle_t>(vorn_thread_get_current_id());
    seen->name = pcTaskGetName(task);
    seen->priority = uxTaskPriorityGet(task);
    seen->user_data = context;
}

TEST(VornOsal, ThreadsStartAtOnceWithMappedPriorities) {
    vorn_sim_harness_run([] {
        const std::pair<lv_thread_prio_t, UBaseType_t> table[] = {
            {LV_THREAD_PRIO_LOWEST, VornThreadPriorityLowest},
            {LV_THREAD_PRIO_LOW, VornThreadPriorityLow},
            {LV_THREAD_PRIO_MID, VornThreadPriorityNormal},
            {LV_THREAD_PRIO_HIGH, VornThreadPriorityHigh},
            {LV_THREAD_PRIO_HIGHEST, VornThreadPriorityHighest},
        };
        for (auto [prio, expected] : table) {
            Seen seen;
            lv_thread_t thread{};
            ASSERT_EQ(lv_thread_init(&thread, "lvworker", prio, record_current, 2048, &seen),
                      LV_RESULT_OK);
            EXPECT_NE(thread.handle, nullptr);
            // A worker of lower priority gets the processor only while this thread sleeps. It must
            // also finish within the delay, because seen belongs to this pass of the loop.
            vorn_delay_ms(1);
            EXPECT_EQ(seen.name, "lvworker");
            EXPECT_EQ(seen.priority, expected) << int(prio);
            EXPECT_EQ(seen.user_data, &seen);
        }
    });
}

TEST(VornOsal, DeletingAThreadStopsTheSystem) {
    // The crash ends the process, so the body runs in a child process, where gtest checks both the
    // exit code and the message on stderr.
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    lv_thread_t thread{};
                    lv_thread_delete(&thread);
                }),
                testing::ExitedWithCode(4), "VornOsal: Cannot delete threads");
}

TEST(VornOsal, MutexIsOrdinaryAndExclusive) {
    vorn_sim_harness_run([] {
        lv_mutex_t mutex{};
        ASSERT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        ASSERT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        EXPECT_EQ(vorn_mutex_get_owner(static_cast<VornMutex*>(mutex.handle)),
                  vorn_thread_get_current_id());
        struct Shared {
            lv_mutex_t* mutex;
            bool got = false;
        } shared{&mutex};
        lv_thread_t other{};
        lv_thread_init(
            &other, "contender", LV_THREAD_PRIO_HIGHEST,
            [](void* c) {
                auto* s = static_cast<Shared*>(c);
                lv_mutex_lock(s->mutex);
                s->got = true;
                lv_mutex_unlock(s->mutex);
                vorn_delay_ms(VornWaitForever);
            },
            4096, &shared);
        // The contender has the highest toolkit priority and runs during this sleep, so got
        // staying false means it is blocked on the mutex and not merely waiting for its turn.
        vorn_delay_ms(10);
        EXPECT_FALSE(shared.got);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        vorn_delay_ms(1);
        EXPECT_TRUE(shared.got);
        // Releasing a mutex the caller does not hold is refused, not ignored.
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_INVALID);
    });
}

struct Waiter {
    lv_thread_sync_t* sync;
    int woken = 0;
};

// Counts completed waits and goes straight back to waiting, so after each wake the thread
// registers itself again.
void wait_loop(void* context) {
    auto* w = static_cast<Waiter*>(context);
    for (;;) {
        lv_thread_sync_wait(w->sync);
        w->woken++;
    }
}

TEST(VornOsal, SyncSignalWakesTheWaiter) {
    vorn_sim_harness_run([] {
        lv_thread_sync_t sync{};
        lv_thread_sync_init(&sync);
        Waiter w{&sync};
        lv_thread_t thread{};
        lv_thread_init(&thread, "waiter", LV_THREAD_PRIO_MID, wait_loop, 2048, &w);
        vorn_delay_ms(5);
        EXPECT_EQ(w.woken, 0);
        EXPECT_NE(sync.waiting_thread, nullptr);
        lv_thread_sync_signal(&sync);
        // The signal itself clears the id. Once the waiter runs it loops and registers again, so
        // this check has to come before the delay.
        EXPECT_EQ(sync.waiting_thread, nullptr);
        vorn_delay_ms(5);
        EXPECT_EQ(w.woken, 1);
        lv_thread_sync_signal(&sync);
        vorn_delay_ms(5);
        EXPECT_EQ(w.woken, 2);
        EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
    });
}

TEST(VornOsal, SignalBeforeWaitIsKeptOnce) {
    vorn_sim_harness_run([] {
        lv_thread_sync_t sync{};
        lv_thread_sync_init(&sync);
        lv_thread_sync_signal(&sync);
        lv_thread_sync_signal(&sync);
        EXPECT_TRUE(sync.signal_pending);
        // The first wait returns at once; the second signal was not counted.
        Waiter w{&sync};
        lv_thread_t thread{};
        lv_thread_init(&thread, "waiter", LV_THREAD_PRIO_MID, wait_loop, 2048, &w);
        vorn_delay_ms(5);
        // Two signals came before the thread existed, yet the count is 1: the first wait consumed
        // the pending mark and the second is now blocked.
        EXPECT_EQ(w.woken, 1);
        EXPECT_FALSE(sync.signal_pending);
        lv_thread_sync_signal(&sync);
        vorn_delay_ms(5);
        EXPECT_EQ(w.woken, 2);
    });
}

// Records the thread that executes the draw tasks, then declines to decode.
Seen render_thread;
lv_result_t spy_open(lv_image_decoder_t*, lv_image_decoder_dsc_t*) {
    record_current(&render_thread);
    return LV_RESULT_INVALID;
}

TEST(VornOsal, RendererRunsOnItsOwnThread) {
    vorn_sim_harness_run([] {
        // Taken before lv_init, so the difference of one is the draw thread that lv_init starts.
        UBaseType_t before = uxTaskGetNumberOfTasks();
        lv_init();
        EXPECT_EQ(uxTaskGetNumberOfTasks(), before + 1);
        lv_tick_set_cb([] { return uint32_t(vorn_get_tick()); });
        lv_image_decoder_t* spy = lv_image_decoder_create();
        lv_image_decoder_set_info_cb(
            spy, [](lv_image_decoder_t*, const void* src, lv_image_header_t* header) {
                // A string such as "X:spy" counts as a file source. Reporting a valid 4 by 4
                // header for it makes LVGL go on to the open callback, where the thread is
                // recorded.
                if (lv_image_src_get_type(src) != LV_IMAGE_SRC_FILE)
                    return LV_RESULT_INVALID;
                *header = {};
                header->magic = LV_IMAGE_HEADER_MAGIC;
                header->cf = LV_COLOR_FORMAT_L8;
                header->w = header->h = 4;
                header->stride = 4;
                return LV_RESULT_OK;
            });
        lv_image_decoder_set_open_cb(spy, spy_open);

        // One byte per L8 pixel, 16 x 8 = 128 bytes: a whole frame, as direct render mode needs.
        std::vector<uint8_t> buf(16 * 8);
        lv_display_t* disp = lv_display_create(16, 8);
        lv_display_set_color_format(disp, LV_COLOR_FORMAT_L8);
        lv_display_set_flush_cb(
            disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
        lv_display_set_buffers(disp, buf.data(), nullptr, uint32_t(buf.size()),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_obj_t* scr = lv_display_get_screen_active(disp);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(scr, lv_color_white(), 0);
        lv_obj_t* img = lv_image_create(scr);
        lv_image_set_src(img, "X:spy");
        vorn_delay_ms(2);
        lv_timer_handler();
        EXPECT_EQ(render_thread.name, "swdraw");
        EXPECT_EQ(render_thread.priority, UBaseType_t(VornThreadPriorityHigh));
        // White in the first and last byte shows that the background was drawn across the frame
        // even though the image refused to open.
        EXPECT_EQ(buf[0], 0xFF);
        EXPECT_EQ(buf[buf.size() - 1], 0xFF);
    });
}

}  // namespace
