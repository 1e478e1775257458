/*
 * Runs an SSD1320 panel from one event-loop thread. The public calls change shared state under a
 * mutex and then post an event, and the loop's handler makes the driver calls that carry the
 * change to the panel. Frames pass through two buffers: a caller packs into one, the draw event
 * swaps the pointers, and the panel's sync interrupt triggers the write. Pixels and properties
 * have separate mutexes, so packing a frame does not hold up a contrast change. Startup creates
 * the loop, buffers and mutexes before it enables the interrupt and publishes the record.
 */
#include <string.h>

#include <ssd1320.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/memmgr.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <vorn_hal/vorn_hal_gpio.h>

#include "back_display_i.h"

namespace {

constexpr const char* kTag = "BackDisplaySrv";
constexpr uint8_t kInitialContrast = 25;

// The gamma handler copies bytes between these two unrelated types, so their sizes must agree.
static_assert(sizeof(BackDisplayGammaTable) == sizeof(SSD1320GrayscaleTable));
static_assert(BACK_DISPLAY_FRAME_SIZE == SSD1320_FRAME_SIZE);

// Holds a mutex for the length of a scope. Copying is deleted because two copies would release the
// same mutex twice.
class Lock {
public:
    explicit Lock(VornMutex* mutex) : mutex_(mutex) {
        vorn_check(vorn_mutex_acquire(mutex_, VornWaitForever) == VornStatusOk);
    }
    ~Lock() { vorn_check(vorn_mutex_release(mutex_) == VornStatusOk); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    VornMutex* mutex_;
};

// Called from the pin interrupt, so it just posts an event and leaves the SPI transfer to the loop
// thread.
void on_frame_sync(void* context) {
    vorn_check(context);
    auto* instance = static_cast<BackDisplaySrv*>(context);
    vorn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventTearing);
}

void on_events(uint32_t events, void* context) {
    auto* instance = static_cast<BackDisplaySrv*>(context);
    if (events & BackDisplayEventDraw) {
        bool asleep;
        {
            // Read in a scope of its own, so this mutex is free again before buffers_mutex is
            // taken and the two are not nested.
            Lock lock(instance->property_mutex);
            asleep = instance->sleep_holders != 0;
        }
        if (asleep && !instance->asleep_logged) {
            VORN_LOG_D(kTag, "Asleep: the newest frame is written when the panel wakes");
            instance->asleep_logged = true;
        }
        {
            // back_display_draw packs under the same mutex, so the pointers cannot change halfway
            // through a frame.
            Lock lock(instance->buffers_mutex);
            uint8_t* drawn = instance->draw_buffer;
            instance->draw_buffer = instance->send_buffer;
            instance->send_buffer = drawn;
        }
        instance->dirty = true;
    }
    // Tested after the draw branch, so a draw and a pulse that arrive together are served by this
    // pulse. Reading send_buffer needs no lock: this thread alone swaps the pointers, and callers
    // write to the other buffer.
    if ((events & BackDisplayEventTearing) && instance->dirty) {
        ssd1320_draw(instance->send_buffer);
        instance->dirty = false;
    }
    if (events & (BackDisplayEventUpdateContrast | BackDisplayEventUpdateGamma |
                  BackDisplayEventUpdateSleep)) {
        Lock lock(instance->property_mutex);
        if (events & BackDisplayEventUpdateContrast)
            ssd1320_set_contrast(instance->sensor_contrast);
        if (events & BackDisplayEventUpdateGamma) {
            SSD1320GrayscaleTable table;
            memcpy(table.val, instance->gamma_table.val, sizeof(table.val));
            ssd1320_set_grayscale_table(&table);
        }
        if (events & BackDisplayEventUpdateSleep) {
            // The count is passed on as a state, so a second holder or a first release simply
            // repeats the sleep command.
            ssd1320_sleep_mode(instance->sleep_holders != 0);
            instance->asleep_logged = false;
        }
    }
}

}  // namespace

extern "C" {

void back_display_pack(uint8_t* out, const uint8_t* l8) {
    // The even pixel goes to the low nibble and the odd one to the high nibble: 0x1F and 0xF0 give
    // 0x01 | 0xF0 = 0xF1. The input must hold twice the frame size, 12800 bytes.
    for (size_t i = 0; i < BACK_DISPLAY_FRAME_SIZE; ++i)
        out[i] = static_cast<uint8_t>((l8[2 * i] >> 4) | (l8[2 * i + 1] & 0xF0));
}

BackDisplaySrv* back_display_alloc(void) {
    auto* instance = static_cast<BackDisplaySrv*>(memmgr_calloc(1, sizeof(BackDisplaySrv)));
    instance->event_loop = vorn_event_loop_alloc();
    instance->buffers_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    instance->send_buffer = instance->data[0];
    instance->draw_buffer = instance->data[1];
    instance->dirty = false;
    instance->property_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    instance->sensor_contrast = kInitialContrast;
    vorn_event_loop_set_custom_event_callback(instance->event_loop, on_events, instance);

    ssd1320_init();
    // Has to follow the init, which loads a contrast of its own.
    ssd1320_set_contrast(instance->sensor_contrast);

    vorn_hal_gpio_init(&gpio_back_display_sync, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    vorn_hal_gpio_add_int_callback(&gpio_back_display_sync, on_frame_sync, instance);

    // Applies to the calling thread, so this function has to run on the service's thread.
    vorn_thread_set_current_priority(VornThreadPriorityHigh);
    vorn_record_create(RECORD_BACK_DISPLAY, instance);
    return instance;
}

int32_t back_display_srv(void*) {
    BackDisplaySrv* instance = back_display_alloc();
    vorn_event_loop_run(instance->event_loop);
    return 0;
}

size_t back_display_get_width(void) {
    return SSD1320_WIDTH;
}

size_t back_display_get_height(void) {
    return SSD1320_HEIGHT;
}

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    vorn_check(instance);
    vorn_check(data);
    {
        Lock lock(instance->buffers_mutex);
        back_display_pack(instance->draw_buffer, data);
    }
    vorn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventDraw);
}

void back_display_set_contrast(BackDisplaySrv* instance, BackDisplayContrast contrast) {
    vorn_check(instance);
    {
        Lock lock(instance->property_mutex);
        instance->sensor_contrast = contrast.val;
    }
    vorn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventUpdateContrast);
}

void back_display_set_gamma_table(BackDisplaySrv* instance, const BackDisplayGammaTable* table) {
    vorn_check(instance);
    vorn_check(table);
    {
        Lock lock(instance->property_mutex);
        instance->gamma_table = *table;
    }
    vorn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventUpdateGamma);
}

void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep) {
    vorn_check(instance);
    {
        Lock lock(instance->property_mutex);
        if (sleep) {
            instance->sleep_holders++;
        } else if (instance->sleep_holders > 0) {
            // The guard above ignores a surplus wake call; without it the unsigned count would
            // wrap and keep the panel asleep.
            instance->sleep_holders--;
        }
    }
    vorn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventUpdateSleep);
}

}  // extern "C"
