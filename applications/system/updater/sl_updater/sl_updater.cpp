/*
 * Installs a firmware image on the 917 by answering its serial bootloader menu and sending the
 * file over Kermit. sl_updater_run sets up the port and blocks in the event loop; rx_callback
 * moves bytes into a stream buffer, rx_data_available turns them into text, and dialogue_step
 * takes one step by bootloader_state. Received bytes restart a watchdog, whose expiry can end the
 * attempt. The loop is left through stop, and the state it leaves behind decides the result.
 * Allocate once, run one attempt at a time, then free.
 */
#include <algorithm>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn_hal/vorn_hal_power.h>
#include <vorn_hal/vorn_hal_serial_control.h>

#include "sl_updater_i.h"

#define TAG "SlUpdater"

// Pairs the menu key sent to the bootloader with the rate it selects, fastest first. baud_throttle
// is the row index, so 0 means 921600 and each step up is slower.
const SlUpdaterBaudeRate sl_updater_baudrate[6] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

namespace {

// With ten bits per byte on the line, 921600 baud brings 92160 bytes a second, so 512 bytes cover
// about 5.5 ms in which the loop does not read.
constexpr size_t kRxBufferSize = 512;
constexpr uint32_t kStartBaudRate = 115200;
constexpr uint32_t kIdleTimeoutMs = 3000;
constexpr uint32_t kTickMs = 100;
constexpr uint8_t kKermitTimeoutSeconds = 2;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint32_t kImageTypePauseMs = 10;
constexpr uint8_t kLeader = 0x55;
// Has to stay the last index of sl_updater_baudrate, since sl_updater_run clamps to it.
constexpr uint8_t kLastBaudRow = 5;

void send(SlUpdater* updater, const uint8_t* data, size_t size) {
    vorn_hal_serial_tx(updater->serial_handle, data, size, VornWaitForever);
}

void send_byte(SlUpdater* updater, uint8_t byte) {
    send(updater, &byte, 1);
}

// Source callback of Kermit; it returns 0 at the end of the file, and then reports no progress.
int32_t kermit_src_file_read(void* context, uint8_t* buffer, size_t length) {
    auto* updater = static_cast<SlUpdater*>(context);
    const size_t got = storage_file_read(updater->firmware_file, buffer, length);
    if (updater->progress_callback && got) {
        const auto position = static_cast<uint32_t>(storage_file_tell(updater->firmware_file));
        const auto size = static_cast<uint32_t>(storage_file_size(updater->firmware_file));
        // The + 1 prevents a division by zero and keeps the value below 100: at the end of a
        // 1000-byte file it is 100000 / 1001 = 99.
        updater->progress_callback(SlUpdaterProgressPhaseUploading,
                                   static_cast<uint8_t>(position * 100 / (size + 1)),
                                   updater->progress_callback_context);
    }
    return static_cast<int32_t>(got);
}

int32_t kermit_comms_send(void* context, const uint8_t* buffer, size_t length) {
    VORN_LOG_T(TAG, "Sending %d bytes", static_cast<int>(length));
    send(static_cast<SlUpdater*>(context), buffer, length);
    // The transmit call waits without a limit and returns no count here, so the full length is
    // reported and Kermit sees no short send from this callback.
    return static_cast<int32_t>(length);
}

const KermitIo kermit_io = {kermit_src_file_read, kermit_comms_send};

// Leaves bootloader_state alone, because sl_updater_run reads it afterwards to tell success from
// failure.
void stop(SlUpdater* updater) {
    VORN_LOG_I(TAG, "Stopping event loop, state: %d", updater->bootloader_state);
    vorn_event_loop_stop(updater->event_loop);
}

// Sees `text` in what was received so far; a match consumes everything received.
bool seen(SlUpdater* updater, const char* text) {
    // 0xFFFFFFFF is the search's "not found". The text is then kept, so a prompt split over two
    // batches is found once the rest has arrived.
    if (vorn_string_search_str(updater->rx_string, text, 0) == 0xFFFFFFFF)
        return false;
    vorn_string_reset(updater->rx_string);
    return true;
}

void change_baud_rate(SlUpdater* updater) {
    const SlUpdaterBaudeRate& row = sl_updater_baudrate[updater->baud_throttle];
    // The key has to go out at the old rate, before the local port is switched, because the
    // bootloader still listens at that rate.
    send(updater, reinterpret_cast<const uint8_t*>(row.choice), 1);
    VORN_LOG_I(TAG, "UART Baud Rate speed request sent: %s", row.choice);
    vorn_hal_serial_set_baud_rate(updater->serial_handle, row.baudrate);
    VORN_LOG_I(TAG, "Reference baud set %ld",
               static_cast<long>(vorn_hal_serial_get_baud_rate(updater->serial_handle)));
    send_byte(updater, kLeader);
    if (vorn_hal_serial_set_auto_baud_rate(
            updater->serial_handle, VornHalSerialAutoBaudRateMode0x55Frame, kAutoBaudTimeoutMs)) {
        VORN_LOG_I(TAG, "Baud rate auto set %ld",
                   static_cast<long>(vorn_hal_serial_get_baud_rate(updater->serial_handle)));
    } else {
        // A failed detection is only logged; the dialogue moves on to the new leader in either
        // case.
        VORN_LOG_E(TAG, "Baud rate auto set failed");
    }
    updater->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
}

void kermit_send_step(SlUpdater* updater) {
    // The end of the transfer is noticed on the first step after it. rx_string is not cleared on
    // this path, so text that is already there remains for the search in the WaitInstall state.
    if (!kermit_is_active(updater->kermit)) {
        VORN_LOG_I(TAG, "Kermit upload complete");
        updater->bootloader_state = Si917BootloaderStateWaitInstall;
        if (updater->progress_callback)
            updater->progress_callback(SlUpdaterProgressPhaseAwaitingInstall, 0,
                                       updater->progress_callback_context);
        return;
    }
    const size_t size = vorn_string_size(updater->rx_string);
    const bool fed =
        !size ||
        kermit_feed_serial_data(
            updater->kermit,
            reinterpret_cast<const uint8_t*>(vorn_string_get_cstr(updater->rx_string)), size);
    // Cleared whether or not the feed succeeded; otherwise the next step would hand Kermit the
    // same bytes a second time.
    vorn_string_reset(updater->rx_string);
    if (!fed) {
        VORN_LOG_E(TAG, "Kermit error");
        stop(updater);
    }
}

// Handles one state per batch of received bytes. A state advances only when its prompt is seen,
// and the match clears the text, so the next prompt has to arrive in a later batch.
void dialogue_step(SlUpdater* updater) {
    switch (updater->bootloader_state) {
        case Si917BootloaderStateInit:
            if (seen(updater, "Enter 'U'")) {
                send_byte(updater, kLeader);
                VORN_LOG_I(TAG, "Leader sent: %c", kLeader);
                updater->bootloader_state = Si917BootloaderStateBoot;
            }
            break;
        case Si917BootloaderStateBoot:
            if (seen(updater, "Change UART Baud Rate\r\n")) {
                send_byte(updater, 'b');
                VORN_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
                updater->bootloader_state = Si917BootloaderStateChangeBaudRate;
            }
            break;
        case Si917BootloaderStateChangeBaudRate:
            if (seen(updater, "5 115200\r\n"))
                change_baud_rate(updater);
            break;
        case Si917BootloaderStateChangeBaudRateNewLeader:
            // Sent on each batch until the confirmation shows up, and once more on the batch that
            // contains it, because the send comes before the search.
            send_byte(updater, kLeader);
            VORN_LOG_I(TAG, "New Leader sent: %c", kLeader);
            if (seen(updater, "Baud Rate was updated successfully!")) {
                VORN_LOG_I(TAG, "BL baud rate set to %ld",
                           static_cast<long>(sl_updater_baudrate[updater->baud_throttle].baudrate));
                updater->bootloader_state = Si917BootloaderStateSetImageType;
            }
            break;
        case Si917BootloaderStateSetImageType:
            if (seen(updater, "Enter Next Command")) {
                vorn_delay_ms(kImageTypePauseMs);
                const uint8_t type = updater->is_stack_image ? 'B' : '4';
                send_byte(updater, type);
                VORN_LOG_I(TAG, "Image type set to: %c", type);
                updater->bootloader_state = Si917BootloaderStateSetImageSlot;
            }
            break;
        case Si917BootloaderStateSetImageSlot:
            // The prompt differs with the image type, and so does the slot: '0' for the stack
            // image, '1' for the M4 image.
            if (seen(updater, updater->is_stack_image ? "Enter Wireless Image No(0-f)"
                                                      : "Enter M4 Image No(1-f)")) {
                const uint8_t slot = updater->is_stack_image ? '0' : '1';
                send_byte(updater, slot);
                VORN_LOG_I(TAG, "Image slot set to: %c", slot);
                updater->bootloader_state = Si917BootloaderStateKermitInit;
            }
            break;
        case Si917BootloaderStateKermitInit:
            if (seen(updater, updater->is_stack_image ? "Send NWP firmware(*.rps) "
                                                      : "Send MCU firmware(*.rps)")) {
                // kermit_start sends the first packet right away, so a false result means that the
                // packet did not go out and the loop is stopped.
                const bool started = kermit_start(updater->kermit, kKermitTimeoutSeconds);
                VORN_LOG_W(TAG, "Kermit init");
                updater->bootloader_state = Si917BootloaderStateKermitSend;
                if (!started) {
                    VORN_LOG_E(TAG, "Kermit error");
                    stop(updater);
                }
            }
            break;
        case Si917BootloaderStateKermitSend:
            kermit_send_step(updater);
            break;
        case Si917BootloaderStateWaitInstall:
            // A failed search leaves the text untouched, which lets the second search look at the
            // same bytes.
            if (seen(updater, "Upgradation Successful")) {
                VORN_LOG_W(TAG, "Install success");
                updater->bootloader_state = Si917BootloaderStateInstallSuccess;
                stop(updater);
            } else if (seen(updater, "Upgradation Failed")) {
                VORN_LOG_E(TAG, "Install failed");
                updater->bootloader_state = Si917BootloaderStateInstallFail;
                stop(updater);
            }
            break;
        case Si917BootloaderStateInstallSuccess:
        // The outcome is already decided, so bytes that still arrive only repeat the stop and
        // cannot change it.
        case Si917BootloaderStateInstallFail:
            stop(updater);
            break;
        default:
            VORN_LOG_E(TAG, "Invalid state: %d", updater->bootloader_state);
            stop(updater);
            break;
    }
}

// Interrupt context: only moves bytes. When the loop falls behind, bytes are dropped: the
// dialogue then misses its text or Kermit a packet, and the watchdog ends the attempt.
void rx_callback(VornHalSerialHandle* handle, VornHalSerialRxEvent events, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // Holds because sl_updater_run stores the handle before it registers this callback and stops
    // reception before clearing it.
    vorn_check(handle == updater->serial_handle);
    if (!(events & VornHalSerialRxEventData))
        return;
    while (vorn_hal_serial_rx_available(handle)) {
        const uint8_t byte = vorn_hal_serial_rx(handle);
        // The timeout of 0 keeps the interrupt from waiting when the buffer is full.
        vorn_stream_buffer_send(updater->rx_buffer, &byte, 1, 0);
    }
}

void rx_data_available(VornEventLoopObject*, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // Any received bytes restart the watchdog, even ones that match no prompt: it measures
    // silence, not progress.
    vorn_event_loop_timer_restart(updater->idle_timer);
    uint8_t chunk[64];
    size_t got;
    // Empties the buffer before the single dialogue step, so a full 512-byte buffer takes eight
    // rounds and is then searched as one text.
    while ((got = vorn_stream_buffer_receive(updater->rx_buffer, chunk, sizeof(chunk), 0))) {
        // The text is a C string; a NUL is never part of the menu or of a Kermit packet.
        for (size_t i = 0; i < got; i++)
            if (chunk[i])
                vorn_string_push_back(updater->rx_string, static_cast<char>(chunk[i]));
    }
    dialogue_step(updater);
}

uint32_t install_interval_ms(const SlUpdater* updater) {
    return updater->install_timeout_seconds * 1000U;
}

void idle_timer_expired(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // The timer's interval shows which wait is running. With an install timeout of 10 seconds, the
    // first expiry after the upload finds 3000 ms and starts a wait of 10000 ms; the next one
    // finds 10000 and ends the attempt.
    if (updater->bootloader_state == Si917BootloaderStateWaitInstall &&
        vorn_event_loop_timer_get_interval(updater->idle_timer) == kIdleTimeoutMs) {
        vorn_event_loop_timer_start(updater->idle_timer, install_interval_ms(updater));
        VORN_LOG_I(TAG, "Setting install timeout to %d seconds", updater->install_timeout_seconds);
        return;
    }
    VORN_LOG_W(TAG, "Watchdog expired");
    stop(updater);
}

void tick(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    if (updater->bootloader_state != Si917BootloaderStateWaitInstall)
        return;
    const uint32_t interval = vorn_event_loop_timer_get_interval(updater->idle_timer);
    // Progress is reported only in the install wait proper, not in the first 3 seconds of silence
    // after the upload.
    if (interval != install_interval_ms(updater) || interval == kIdleTimeoutMs)
        return;
    vorn_check(updater->progress_callback);
    const uint32_t remaining = vorn_event_loop_timer_get_remaining_time(updater->idle_timer);
    // The time used up stands for progress: with an interval of 10000 ms and 2500 ms remaining the
    // callback gets 75.
    updater->progress_callback(SlUpdaterProgressPhaseAwaitingInstall,
                               static_cast<uint8_t>((interval - remaining) * 100 / interval),
                               updater->progress_callback_context);
}

}  // namespace

extern "C" {

SlUpdater* sl_updater_alloc(void) {
    VORN_LOG_I(TAG, "Starting");
    // The braces zero the members, so serial_handle starts as null, as the check in sl_updater_run
    // requires.
    auto* updater = new SlUpdater{};
    updater->event_loop = vorn_event_loop_alloc();
    updater->rx_buffer = vorn_stream_buffer_alloc(kRxBufferSize, 1);
    updater->rx_string = vorn_string_alloc();
    // Kermit hands this updater back to both callbacks as their context, so it has to outlive the
    // Kermit object.
    updater->kermit = kermit_alloc(&kermit_io, updater);
    updater->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    updater->firmware_file = storage_file_alloc(updater->storage);
    updater->idle_timer = vorn_event_loop_timer_alloc(updater->event_loop, idle_timer_expired,
                                                      VornEventLoopTimerTypePeriodic, updater);
    vorn_event_loop_subscribe_stream_buffer(updater->event_loop, updater->rx_buffer,
                                            VornEventLoopEventIn, rx_data_available, updater);
    vorn_event_loop_tick_set(updater->event_loop, kTickMs, tick, updater);
    updater->bootloader_state = Si917BootloaderStateInit;
    updater->install_timeout_seconds = 1;
    return updater;
}

void sl_updater_free(SlUpdater* updater) {
    vorn_check(updater);
    // Tick, subscription and timer are detached before the event loop goes, and the stream buffer
    // is unsubscribed before it is freed. The file is freed while the storage record is still
    // open.
    vorn_event_loop_tick_set(updater->event_loop, 0, nullptr, nullptr);
    vorn_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    vorn_event_loop_timer_free(updater->idle_timer);
    storage_file_free(updater->firmware_file);
    vorn_record_close(RECORD_STORAGE);
    kermit_free(updater->kermit);
    vorn_string_free(updater->rx_string);
    vorn_stream_buffer_free(updater->rx_buffer);
    vorn_event_loop_free(updater->event_loop);
    delete updater;
    VORN_LOG_I(TAG, "Stopped");
}

// Set this before sl_updater_run, which blocks its caller until the attempt is over. The context
// is stored and passed back as it is.
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback,
                                      void* context) {
    vorn_check(updater);
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    vorn_check(updater && firmware_path);
    // A handle that is still set means that a run is in progress; a second one would take over its
    // port and state.
    vorn_check(!updater->serial_handle);
    updater->is_stack_image = is_stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    if (!storage_file_open(updater->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VORN_LOG_E(TAG, "Failed to open firmware file");
        // Returns before the timer, the serial port or the 917 is touched, so there is nothing to
        // undo.
        return SlUpdaterStatusFileNotFound;
    }
    // A throttle past the table picks the slowest row: 9 becomes 5, which is 9600 baud.
    updater->baud_throttle = std::min(baud_throttle, kLastBaudRow);
    kermit_reset_state(updater->kermit);
    vorn_string_reset(updater->rx_string);
    uint8_t stale[64];
    // Drops bytes left by an earlier attempt; an old prompt among them could otherwise advance the
    // new dialogue.
    while (vorn_stream_buffer_receive(updater->rx_buffer, stale, sizeof(stale), 0)) {
    }
    // Also brings the interval back to 3000 ms after an earlier run's install wait, which
    // idle_timer_expired and tick rely on to tell the two waits apart.
    vorn_event_loop_timer_start(updater->idle_timer, kIdleTimeoutMs);
    updater->bootloader_state = Si917BootloaderStateInit;

    updater->serial_handle = vorn_hal_serial_control_acquire(VornHalSerialIdUsart2);
    vorn_check(updater->serial_handle);
    vorn_hal_serial_init(updater->serial_handle, kStartBaudRate);
    vorn_hal_serial_set_config(updater->serial_handle, VornHalSerialConfigDataBits8,
                               VornHalSerialConfigParityNone, VornHalSerialConfigStopBits1);
    vorn_hal_serial_set_rx_callback(updater->serial_handle, rx_callback, updater);
    vorn_hal_serial_async_rx_start(updater->serial_handle, false);

    // Reception is already running at this point, so the first output after the reset call is not
    // missed.
    vorn_hal_power_reset_917(true);
    send_byte(updater, 0x00);
    // Blocks until stop is called from the dialogue or from the watchdog.
    vorn_event_loop_run(updater->event_loop);
    // Only a confirmed install counts as success. A timeout or a Kermit error leaves the state at
    // the step it had reached, which gives a failure.
    const SlUpdaterStatus status = updater->bootloader_state == Si917BootloaderStateInstallSuccess
                                       ? SlUpdaterStatusOk
                                       : SlUpdaterStatusFailure;

    vorn_hal_power_reset_917(false);
    vorn_event_loop_timer_stop(updater->idle_timer);
    // Reception stops before the callback is removed and the port released, so no interrupt
    // arrives with a handle that is already gone.
    vorn_hal_serial_async_rx_stop(updater->serial_handle);
    vorn_hal_serial_set_rx_callback(updater->serial_handle, nullptr, nullptr);
    vorn_hal_serial_control_release(updater->serial_handle);
    // Allows the next run, which checks for a null handle.
    updater->serial_handle = nullptr;
    storage_file_close(updater->firmware_file);
    return status;
}

}  // extern "C"
