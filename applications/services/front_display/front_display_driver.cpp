/*
 * Sends encoded frames to the LED chain in step with the panel scan. A transfer is armed first,
 * then the end of a scan pass arms the line sync, the line sync starts the DMA, and the DMA
 * interrupt marks it done, so synchronised frames need a running scan. The first transfers after
 * init carry black with the scan output off; later ones report to the callback. transfer_pending
 * guards the one buffer that encoder and DMA share.
 */
#include "front_display_driver.h"

#include <string.h>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_dma.h>
#include <vorn_hal/vorn_hal_front_display.h>
#include <vorn_hal/vorn_hal_interrupt.h>

namespace {

constexpr float kGamma = 2.8f;
constexpr uint32_t kSyncedFrames = 10;
constexpr uint32_t kStartWaitMs = 5;
constexpr uint32_t kPendingPollMs = 1;

FrontDisplayDriver driver;
FrontDisplayScan scan;

// The flag is set before arming, since the interrupts that finish the transfer may follow at once.
// The DMA is just prepared here; on_line_sync() starts it.
void send_synced() {
    driver.transfer_pending = true;
    vorn_hal_front_display_octospi_dma_prepare(driver.spi_buf, sizeof(driver.spi_buf));
    vorn_hal_front_display_scan_arm_pass_end(true);
}

// End of a scan pass: wait for the frame-sync compare of the next line.
void on_scan_pass_end(void*) {
    // Disarmed at once, so one request gives one transfer.
    vorn_hal_front_display_scan_arm_pass_end(false);
    vorn_hal_front_display_scan_arm_line_sync(true);
}

void on_line_sync(void*) {
    if (driver.vsync_count < kSyncedFrames) {
        static const uint8_t vsync = LED_DRIVER_VSYNC_BYTE;
        vorn_hal_front_display_octospi_tx(&vsync, 1);
        driver.vsync_count = driver.vsync_count + 1;
    }
    vorn_hal_front_display_octospi_dma_start();
    vorn_hal_front_display_scan_arm_line_sync(false);
}

void on_transfer_done(void*) {
    driver.transfer_pending = false;
    // Counts 0 to 9 take the first ten transfers, the eleventh turns the output on, and the
    // callback runs from the twelfth. The service thus gets no DrawEnd for start-up transfers.
    uint32_t count = driver.refresh_count;
    if (count < kSyncedFrames) {
        driver.refresh_count = count + 1;
    } else if (count == kSyncedFrames) {
        // The chain holds a full black frame: the LEDs may light.
        front_display_scan_output_enable(true);
        driver.refresh_count = count + 1;
    } else if (driver.load_done_callback) {
        driver.load_done_callback(driver.callback_context);
    }
}

void write_reg(LedDriverCommand cmd, const uint16_t* data) {
    uint8_t words[LED_DRIVER_REG_WRITE_BYTES];
    led_driver_encode_reg_write(words, cmd, data);
    vorn_hal_front_display_octospi_tx(words, sizeof(words));
}

}  // namespace

extern "C" {

const FrontDisplayDriver* front_display_driver_get(void) {
    return &driver;
}

void front_display_driver_init(uint8_t initial_brightness) {
    // Resets the counters, so a restart repeats the whole black start-up, and drops the callback,
    // which must be set again after this.
    memset(&driver, 0, sizeof(driver));
    led_driver_index_lut_generate(driver.index_lut);
    front_display_gamma_lut_generate(driver.gamma_lut, kGamma, initial_brightness);

    vorn_check(vorn_hal_dma_allocate_gpdma_channel(&driver.dma_channel));
    vorn_hal_interrupt_set_isr_ex(vorn_hal_dma_get_gpdma_interrupt_id(driver.dma_channel),
                                  VornHalInterruptPriorityHighest, on_transfer_done, nullptr);
    vorn_hal_front_display_octospi_init(driver.dma_channel);

    for (const LedDriverInitStep& step : led_driver_init_sequence)
        write_reg(step.cmd, step.data);
    led_driver_encode_empty_buffer(driver.spi_buf);
    vorn_hal_front_display_octospi_tx(driver.spi_buf, sizeof(driver.spi_buf));
}

void front_display_driver_deinit(void) {
    vorn_hal_front_display_octospi_deinit();
    vorn_hal_dma_free_gpdma_channel(driver.dma_channel);
    driver.load_done_callback = nullptr;
}

// Send number k goes out with k - 1 transfers done. After the tenth the count is still 9, so the
// loop sends an eleventh, whose end lights the panel, and may return before it is done.
void front_display_driver_start(void) {
    led_driver_encode_empty_buffer(driver.spi_buf);
    while (driver.refresh_count < kSyncedFrames) {
        vorn_delay_ms(kStartWaitMs);
        // A transfer held up past the wait (interrupts masked for long elsewhere) must end
        // before its DMA is programmed again.
        while (driver.transfer_pending)
            vorn_delay_ms(kPendingPollMs);
        send_synced();
    }
}

void front_display_driver_send_frame(const uint8_t* frame) {
    vorn_check(frame);
    // The last start-up transfer may still be on its way: its DMA must end first.
    while (driver.transfer_pending)
        vorn_delay_ms(kPendingPollMs);
    // The buffer belongs to the DMA until the wait above ends. Brightness enters here, through
    // gamma_lut.
    led_driver_encode_buffer(driver.spi_buf, frame, driver.index_lut, driver.gamma_lut);
    send_synced();
}

// Affects frames encoded from now on; what the chain shows stays until another frame is sent.
void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_gamma_lut_generate(driver.gamma_lut, kGamma, brightness);
}

void front_display_driver_set_update_callback(FrontDisplayUpdateCallback callback, void* context) {
    // Keeps the transfer interrupt from seeing a new callback with an old context.
    vorn::CriticalSection cs;
    driver.load_done_callback = callback;
    driver.callback_context = context;
}

// The scan DMA was given this table, so changing it in place darkens or lights the panel without
// stopping the scan.
void front_display_scan_output_enable(bool enable) {
    for (uint32_t s = 0; s < LED_DRIVER_SCAN_LINES; ++s)
        scan.scan_order_table[s] = enable ? led_driver_scan_order[s] : LED_DRIVER_SCAN_NONE;
}

void front_display_scan_init(void) {
    front_display_scan_output_enable(false);
    vorn_check(vorn_hal_dma_allocate_gpdma_channel(&scan.dma_channel));
    vorn_hal_interrupt_set_isr_ex(vorn_hal_dma_get_gpdma_interrupt_id(scan.dma_channel),
                                  VornHalInterruptPriorityKamiSama, on_scan_pass_end, nullptr);
    vorn_hal_front_display_scan_init(scan.dma_channel, scan.scan_order_table, LED_DRIVER_SCAN_LINES,
                                     on_line_sync, nullptr);
}

void front_display_scan_deinit(void) {
    vorn_hal_front_display_scan_deinit();
    vorn_hal_dma_free_gpdma_channel(scan.dma_channel);
}

void front_display_scan_start(void) {
    vorn_hal_front_display_scan_start();
}

}  // extern "C"
