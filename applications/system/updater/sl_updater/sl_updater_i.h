/*
 * Carries everything one attempt needs between event loop callbacks: the current dialogue step,
 * the receive buffers, the serial and timer handles, the open image with its Kermit session, and
 * the settings handed to sl_updater_run.
 */
#pragma once
// Internals of the co-processor updater, shared with its tests.

#include <storage/storage.h>
#include <vorn/core/event_loop.h>
#include <vorn/core/stream_buffer.h>
#include <vorn/core/vorn_string.h>
#include <vorn_hal/vorn_hal_serial.h>

#include <kermit.h>

#include "sl_updater.h"

typedef enum {
    // Numbers are spelled out because the step is logged as a number, and the tests match "state:
    // 3" and "state: 10".
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

// The baud throttle selects the rate: 0 gives 921600, and both 5, the last index, and 9 end at
// 9600.
extern const SlUpdaterBaudeRate sl_updater_baudrate[6];

struct SlUpdater {
    VornEventLoop* event_loop;
    VornStreamBuffer* rx_buffer;
    VornString* rx_string;
    VornHalSerialHandle* serial_handle;
    VornEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Storage* storage;
    File* firmware_file;
    Kermit* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
};
