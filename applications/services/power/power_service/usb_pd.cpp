/*
 * Links the sink logic behind usb_pd_sink_handle to the UCPD hardware, three timers and the power
 * service. The interrupt, the timer callbacks and the public calls turn what happens into
 * PdMessage entries on one queue, and power_usb_pd_msg_handler passes these to the logic one at a
 * time. The logic is given kOps to reach the hardware, the timers and the power record. Only the
 * GoodCRC reply bypasses the queue: the interrupt sends it itself, so it shares the transmit
 * buffer with op_send under tx_idle_sem. Allocate first, let the loop subscribe to the queue, then
 * start.
 */
#include "usb_pd.h"

#include <cstdlib>
#include <cstring>

#include <power/power_client/power_client.h>
#include <vorn/core/check.h>
#include <vorn/core/mutex.h>
#include <vorn/core/record.h>
#include <vorn/core/semaphore.h>
#include <vorn/core/timer.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_ucpd.h>

#include "usb_pd_sink.h"

struct PowerUsbPd {
    VornMessageQueue* message_queue;
    VornTimer* cc_poll_timer;
    VornTimer* pps_keep_alive_timer;
    VornTimer* request_retry_timer;
    // Holds one token while the transmitter is free. Whoever takes it owns tx_buf, tx_len and
    // tx_ord_set until the end-of-transmission interrupt gives it back.
    VornSemaphore* tx_idle_sem;
    // Guards sink.caps, which callers of power_usb_pd_get_capabilities copy from outside the
    // logic.
    VornMutex* cap_mutex;
    UsbPdSink sink;
    uint8_t rx_buf[VORN_HAL_UCPD_BUFFER_SIZE];
    // Kept between interrupts, since the ordered set is reported at the start of a message and its
    // use comes at the end.
    uint8_t rx_irq_ord_set;
    uint8_t cc_irq_last;  // cc1 | cc2 << 2 as last reported
    uint8_t tx_buf[VORN_HAL_UCPD_BUFFER_SIZE];
    size_t tx_len;
    uint32_t tx_ord_set;
};

namespace {

// When all entries are taken, put() waits for room while isr_put() drops the event.
constexpr uint32_t kQueueSize = 16;
constexpr uint32_t kCcPollMs = 500;
constexpr uint32_t kKeepAliveMs = 10000;
// tSinkRequest: how long a sink waits after a Wait before it asks again.
constexpr uint32_t kRequestRetryMs = 100;

PowerUsbPd* self(void* context) {
    return static_cast<PowerUsbPd*>(context);
}

// May block without limit, so interrupt code has to use isr_put instead.
void put(PowerUsbPd* pd, const PdMessage& message) {
    vorn_check(vorn_message_queue_put(pd->message_queue, &message, VornWaitForever) ==
               VornStatusOk);
}

void put_event(PowerUsbPd* pd, PdEventId id) {
    PdMessage message{};
    message.id = id;
    put(pd, message);
}

// Starts the transmitter on tx_buf; the caller holds tx_idle_sem.
void transmit(PowerUsbPd* pd) {
    pd->tx_ord_set = VORN_HAL_UCPD_TX_ORDSET_SOP;
    vorn_hal_ucpd_tx(pd->tx_ord_set, pd->tx_buf, pd->tx_len);
}

// An interrupt cannot wait, hence the zero timeout. The result goes to the caller because an event
// that found no room must not be acknowledged to the source.
void isr_put(PowerUsbPd* pd, const PdMessage& message, bool* queued) {
    *queued = vorn_message_queue_put(pd->message_queue, &message, 0) == VornStatusOk;
}

// One entry can carry several flags, and their order here matters. A finished transmission returns
// its token before a received message needs it for GoodCRC, and the ordered set is stored before
// the message end that reads it.
void ucpd_isr(void* context) {
    PowerUsbPd* pd = self(context);
    uint32_t irq = vorn_hal_ucpd_get_irq();
    bool queued = false;

    if (irq & (VornHalUcpdIrqTypeCEventCC1 | VornHalUcpdIrqTypeCEventCC2)) {
        vorn_hal_ucpd_clear_irq(VornHalUcpdIrqTypeCEventCC1 | VornHalUcpdIrqTypeCEventCC2);
        PdMessage message{};
        message.id = PdEventIdCCState;
        vorn_hal_ucpd_get_cc_state(&message.cc_state.cc1, &message.cc_state.cc2);
        // Detectors stay off until the next poll: at most one CC event per period.
        vorn_hal_ucpd_typec_detect_enable(false);
        uint8_t pair = static_cast<uint8_t>(message.cc_state.cc1 | (message.cc_state.cc2 << 2));
        // An unchanged pair is not queued again. For example, cc1 = 0 and cc2 = 2 pack to 8, and a
        // second 8 only switches the detectors off.
        if (pair != pd->cc_irq_last) {
            pd->cc_irq_last = pair;
            isr_put(pd, message, &queued);
        }
    }
    if (irq & (VornHalUcpdIrqTxMsgSent | VornHalUcpdIrqTxMsgDisc)) {
        // A discarded message frees the transmitter as well; the logic does not retry.
        vorn_hal_ucpd_clear_irq(irq & (VornHalUcpdIrqTxMsgSent | VornHalUcpdIrqTxMsgDisc));
        vorn_semaphore_release(pd->tx_idle_sem);
    }
    if (irq & VornHalUcpdIrqRxOrderedSet) {
        vorn_hal_ucpd_clear_irq(VornHalUcpdIrqRxOrderedSet);
        pd->rx_irq_ord_set = vorn_hal_ucpd_rx_ordered_set();
    }
    if (irq & VornHalUcpdIrqRxMsgEnd) {
        vorn_hal_ucpd_clear_irq(VornHalUcpdIrqRxMsgEnd | VornHalUcpdIrqRxOverrun |
                                VornHalUcpdIrqRxError);
        // Reception stops before rx_buf is read and is armed again only after the copy and the
        // reply are done, so the next message cannot overwrite this one.
        size_t size = vorn_hal_ucpd_rx_stop();
        PdMessage message{};
        if (irq & VornHalUcpdIrqRxError) {
            message.id = PdEventIdRxError;
            isr_put(pd, message, &queued);
        } else {
            message.id = PdEventIdRxDone;
            message.rx_done.ord_set_type = pd->rx_irq_ord_set;
            message.rx_done.size =
                static_cast<uint8_t>(size < sizeof(pd->rx_buf) ? size : sizeof(pd->rx_buf));
            memcpy(message.rx_done.msg, pd->rx_buf, message.rx_done.size);
            isr_put(pd, message, &queued);
            // Works on a local copy because usb_pd_needs_goodcrc may write it and still return
            // false. In the condition below the semaphore comes last, so the token is taken only
            // when a reply will really go out.
            uint8_t rev = pd->sink.src_rev_id;
            // The source waits only briefly for the acknowledgement: send it from here.
            if (queued &&
                usb_pd_needs_goodcrc(pd->rx_irq_ord_set, pd->rx_buf, message.rx_done.size, &rev) &&
                vorn_semaphore_acquire(pd->tx_idle_sem, 0) == VornStatusOk) {
                pd->sink.src_rev_id = rev;
                // GoodCRC must repeat the id of the message it confirms. The header arrives low
                // byte first: bytes 0x61 0x13 give 0x1361, whose id is 1.
                uint8_t msg_id = usb_pd_header_decode(
                                     static_cast<uint16_t>(pd->rx_buf[0] | (pd->rx_buf[1] << 8)))
                                     .msg_id;
                pd->tx_len = usb_pd_build(pd->tx_buf, PdControlGoodCrc, nullptr, 0, msg_id, rev);
                transmit(pd);
            }
        }
        vorn_hal_ucpd_rx_arm(pd->rx_buf);
    }
    if (irq & VornHalUcpdIrqRxHardReset) {
        vorn_hal_ucpd_clear_irq(VornHalUcpdIrqRxHardReset);
        PdMessage message{};
        message.id = PdEventIdHrst;
        isr_put(pd, message, &queued);
    }
}

void op_phy_start(void* context) {
    // The handler is installed before the peripheral is initialised, so no interrupt can arrive
    // without one.
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUcpd1, VornHalInterruptPriorityHighest,
                                  ucpd_isr, context);
    vorn_hal_ucpd_init();
}

void op_read_cc(void* context, uint8_t* cc1, uint8_t* cc2) {
    vorn_hal_ucpd_get_cc_state(cc1, cc2);
    // The interrupt reports changes against what the start found.
    self(context)->cc_irq_last = static_cast<uint8_t>(*cc1 | (*cc2 << 2));
}

void op_typec_detect(void*, bool enable) {
    vorn_hal_ucpd_typec_detect_enable(enable);
}

void op_phy_select(void* context, uint8_t line) {
    PowerUsbPd* pd = self(context);
    vorn_hal_ucpd_select_cc(line);
    if (line) {
        vorn_hal_ucpd_rx_arm(pd->rx_buf);
    } else {
        // The transmitter is off: a message it was sending will never report its end.
        vorn_semaphore_release(pd->tx_idle_sem);
    }
}

void op_rx_enable(void*, bool enable) {
    vorn_hal_ucpd_rx_enable(enable);
}

// Blocks until the previous transmission, possibly a GoodCRC from the interrupt, has ended. The
// data is copied to tx_buf, so the caller may reuse its own buffer on return.
void op_send(void* context, const uint8_t* data, size_t size) {
    PowerUsbPd* pd = self(context);
    vorn_check(size <= sizeof(pd->tx_buf));
    vorn_check(vorn_semaphore_acquire(pd->tx_idle_sem, VornWaitForever) == VornStatusOk);
    memcpy(pd->tx_buf, data, size);
    pd->tx_len = size;
    transmit(pd);
}

// Takes no token, so it does not wait for a message still being sent.
void op_send_hard_reset(void*) {
    vorn_hal_ucpd_tx_hard_reset();
}

void op_cc_poll_start(void* context) {
    vorn_check(vorn_timer_start(self(context)->cc_poll_timer, kCcPollMs) == VornStatusOk);
}

void op_keep_alive_start(void* context) {
    vorn_check(vorn_timer_start(self(context)->pps_keep_alive_timer, kKeepAliveMs) == VornStatusOk);
}

void op_keep_alive_stop(void* context) {
    vorn_timer_stop(self(context)->pps_keep_alive_timer);
}

void op_request_retry_start(void* context) {
    vorn_check(vorn_timer_start(self(context)->request_retry_timer, kRequestRetryMs) ==
               VornStatusOk);
}

void op_post(void* context, const PdMessage* message) {
    put(self(context), *message);
}

void op_report(void*, uint32_t voltage_mv, uint32_t current_ma) {
    Power* power = static_cast<Power*>(vorn_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    vorn_record_close(RECORD_POWER);
}

void op_caps_lock(void* context, bool lock) {
    VornMutex* mutex = self(context)->cap_mutex;
    vorn_check((lock ? vorn_mutex_acquire(mutex, VornWaitForever) : vorn_mutex_release(mutex)) ==
               VornStatusOk);
}

// Entries are matched by position, so they must follow the field order of UsbPdSinkOps. Several
// share a signature, such as op_typec_detect and op_rx_enable, and swapping those would still
// compile.
constexpr UsbPdSinkOps kOps = {
    op_phy_start,       op_read_cc,         op_typec_detect,
    op_phy_select,      op_rx_enable,       op_send,
    op_send_hard_reset, op_cc_poll_start,   op_keep_alive_start,
    op_keep_alive_stop, op_request_retry_start, op_post,
    op_report,          op_caps_lock,
};

// Like the other two timer callbacks, it only queues an event, which keeps the logic on the loop
// that reads the queue.
void cc_poll_timer_cb(void* context) {
    put_event(self(context), PdEventIdCCPoll);
}

void keep_alive_timer_cb(void* context) {
    put_event(self(context), PdEventIdPpsKeepAlive);
}

void request_retry_timer_cb(void* context) {
    put_event(self(context), PdEventIdRequestRetry);
}

}  // namespace

extern "C" {

PowerUsbPd* power_usb_pd_alloc(VornMessageQueue** pd_queue) {
    vorn_check(pd_queue);
    auto* pd = static_cast<PowerUsbPd*>(calloc(1, sizeof(PowerUsbPd)));
    pd->message_queue = vorn_message_queue_alloc(kQueueSize, sizeof(PdMessage));
    // Polling repeats by itself, whereas the other two timers fire once and must be started again
    // for each use.
    pd->cc_poll_timer = vorn_timer_alloc(cc_poll_timer_cb, VornTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = vorn_timer_alloc(keep_alive_timer_cb, VornTimerTypeOnce, pd);
    pd->request_retry_timer = vorn_timer_alloc(request_retry_timer_cb, VornTimerTypeOnce, pd);
    // Starts with its token available, so the first send does not wait.
    pd->tx_idle_sem = vorn_semaphore_alloc(1, 1);
    pd->cap_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    usb_pd_sink_init(&pd->sink, &kOps, pd);
    *pd_queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    vorn_check(pd);
    put_event(pd, PdEventIdStart);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    vorn_check(pd);
    PdMessage message{};
    message.id = PdEventIdRequest;
    message.request_power.voltage_mv = voltage_mv;
    message.request_power.current_ma = current_ma;
    put(pd, message);
}

// Copies the whole table under the lock, so the caller gets a snapshot that later updates do not
// touch.
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out) {
    vorn_check(pd && out);
    op_caps_lock(pd, true);
    *out = pd->sink.caps;
    op_caps_lock(pd, false);
}

// Expects to be called only when an entry is waiting: the get does not block, and an empty queue
// fails the check.
void power_usb_pd_msg_handler(VornEventLoopObject*, void* context) {
    PowerUsbPd* pd = self(context);
    PdMessage message;
    vorn_check(vorn_message_queue_get(pd->message_queue, &message, 0) == VornStatusOk);
    usb_pd_sink_handle(&pd->sink, &message);
}

}  // extern "C"
