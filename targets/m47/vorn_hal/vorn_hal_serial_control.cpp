// Serial control: one thread owns the ports' ownership and the logger's attachment, so the
// logger never writes to a port a client owns. Board-independent: it talks only to the
// serial ports of the facade, so the simulator builds these same sources.

#include <vorn/core/check.h>
#include <vorn/core/event_flag.h>
#include <vorn/core/log.h>
#include <vorn/core/message_queue.h>
#include <vorn/core/thread.h>
#include <vorn_hal/vorn_hal_serial_control.h>


namespace {

// Hands out serial ports to clients and lends the configured port to the logger whenever no client
// owns it. The public calls pack their arguments into a message, queue it and block until the
// control thread has answered. Only that thread changes port ownership and the logger's
// attachment, one message at a time, so these need no lock. Acquiring the log port detaches the
// logger first, and releasing it attaches the logger again with the stored rate.
constexpr uint32_t kQueueSize = 8;
constexpr uint32_t kApiLockDone = 1U << 0;

typedef enum {
    VornHalSerialControlMessageTypeStop = 0,
    VornHalSerialControlMessageTypeAcquire = 1,
    VornHalSerialControlMessageTypeRelease = 2,
    VornHalSerialControlMessageTypeInUse = 3,
    VornHalSerialControlMessageTypeLogging = 4,
} VornHalSerialControlMessageType;

typedef struct {
    VornHalSerialId id;
    uint32_t baud_rate;
} VornHalSerialControlMessageInputLogging;

// One request. Input and output point into the caller's memory, which stays valid because the
// caller waits on api_lock until the request is done.
typedef struct {
    VornHalSerialControlMessageType type;
    VornEventFlag* api_lock;
    void* input;
    void* output;
} VornHalSerialControlMessage;

// After init this belongs to the control thread. The log_config fields hold the wanted port and
// rate, while log_serial is the port the logger is using now, or null when it is detached; the two
// differ while a client owns the wanted port.
struct VornHalSerialControl {
    VornHalSerialHandle handles[VornHalSerialIdMax];
    VornMessageQueue* queue;
    VornThread* thread;
    VornHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VornLogHandler log_handler;
    VornHalSerialHandle* log_serial;
};

VornHalSerialControl* control = nullptr;

// Waits without limit for FIFO space, so log output is slowed to the line rate and not cut short.
void log_output(const uint8_t* data, size_t size, void* context) {
    vorn_hal_serial_tx(static_cast<VornHalSerialHandle*>(context), data, size, VornWaitForever);
}

// Moves the logger to another port, or just detaches it when handle is null. Passing the port it
// already uses restarts that port, which is how a new rate takes effect.
void log_set_handle(VornHalSerialHandle* handle) {
    if (control->log_serial) {
        // The handler goes before the port does, so that the logger cannot write to a port that is
        // no longer initialised. Attaching runs the other way round: the port first, then the
        // handler.
        vorn_log_remove_handler(control->log_handler);
        vorn_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if (handle) {
        vorn_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = VornLogHandler{log_output, handle};
        vorn_log_add_handler(control->log_handler);
        control->log_serial = handle;
    }
}

bool is_log_port(VornHalSerialId id) {
    return id == control->log_config_serial_id;
}

// Gives the client a handle marked as owned, or null if another client has it. The port is not
// initialised here; that is left to the client.
void handle_acquire(VornHalSerialControlMessage& message) {
    const auto id = *static_cast<VornHalSerialId*>(message.input);
    VornHalSerialHandle* handle = &control->handles[id];
    auto** output = static_cast<VornHalSerialHandle**>(message.output);
    if (handle->in_use) {
        *output = nullptr;
        return;
    }
    // The logger's own use does not set in_use, so a client can take the log port; detaching also
    // leaves it uninitialised, as the client's init requires.
    if (is_log_port(id))
        log_set_handle(nullptr);
    handle->in_use = true;
    *output = handle;
}

// Releasing a port that nobody owns fails the check.
void handle_release(VornHalSerialControlMessage& message) {
    auto* handle = static_cast<VornHalSerialHandle*>(message.input);
    vorn_check(handle->in_use);
    // Has no effect if the client has already shut the port down. It must come before the logger
    // returns, because init refuses a port that is still initialised.
    vorn_hal_serial_deinit(handle);
    handle->in_use = false;
    if (is_log_port(handle->id))
        log_set_handle(handle);
}

void handle_logging(VornHalSerialControlMessage& message) {
    const auto* input = static_cast<VornHalSerialControlMessageInputLogging*>(message.input);
    // Stored even when the port is busy. If a client owns USART6 and logging is set to USART6 at
    // 115200, the logger stays detached for now and starts at 115200 on release.
    control->log_config_serial_id = input->id;
    control->log_config_serial_baud_rate = input->baud_rate;
    // The range test comes first because VornHalSerialIdMax is a valid request meaning no log
    // port, and it must not index handles.
    const bool free_port = input->id < VornHalSerialIdMax && !control->handles[input->id].in_use;
    log_set_handle(free_port ? &control->handles[input->id] : nullptr);
}

int32_t control_thread(void*) {
    bool stop = false;
    // After a stop message the loop still answers what is queued, so that no caller is left
    // waiting for its flag.
    while (!stop || vorn_message_queue_get_count(control->queue)) {
        VornHalSerialControlMessage message;
        vorn_check(vorn_message_queue_get(control->queue, &message, VornWaitForever) ==
                   VornStatusOk);
        switch (message.type) {
            case VornHalSerialControlMessageTypeStop:
                stop = true;
                break;
            case VornHalSerialControlMessageTypeAcquire:
                handle_acquire(message);
                break;
            case VornHalSerialControlMessageTypeRelease:
                handle_release(message);
                break;
            case VornHalSerialControlMessageTypeInUse:
                *static_cast<bool*>(message.output) =
                    control->handles[*static_cast<VornHalSerialId*>(message.input)].in_use;
                break;
            case VornHalSerialControlMessageTypeLogging:
                handle_logging(message);
                break;
            default:
                vorn_crash(VORN_CRASH_MESSAGE_CHECK);
        }
        // Must be the last use of the message: once the flag is set the caller goes on, frees the
        // flag and may leave the scope that input and output point to.
        if (message.api_lock)
            vorn_event_flag_set(message.api_lock, kApiLockDone);
    }
    return 0;
}

// Runs one request to completion on the control thread. It must not be called from that thread,
// which would then wait for an answer only it can give.
void send(VornHalSerialControlMessageType type, void* input, void* output) {
    VornHalSerialControlMessage message = {type, vorn_event_flag_alloc(), input, output};
    vorn_check(vorn_message_queue_put(control->queue, &message, VornWaitForever) == VornStatusOk);
    vorn_event_flag_wait(message.api_lock, kApiLockDone, VornFlagWaitAny, VornWaitForever);
    vorn_event_flag_free(message.api_lock);
}

}  // namespace

extern "C" {

// Only clears the pointer, after which init passes its check again. Until then acquire, release
// and the in-use query fail theirs, and a logging request is ignored.
void vorn_hal_serial_control_reset(void) {
    control = nullptr;
}

void vorn_hal_serial_control_init(void) {
    vorn_check(!control);
    control = new VornHalSerialControl{};
    for (uint8_t id = 0; id < VornHalSerialIdMax; id++)
        control->handles[id] = {id, false};
    // No log port until the first logging request, so an id comparison cannot match a real port.
    control->log_config_serial_id = VornHalSerialIdMax;
    control->queue = vorn_message_queue_alloc(kQueueSize, sizeof(VornHalSerialControlMessage));
    control->thread = vorn_thread_alloc_ex("SerialControlDriver", 768, control_thread, nullptr);
    vorn_thread_set_priority(control->thread, VornThreadPriorityHighest);
    vorn_thread_start(control->thread);
    // Goes through the queue like any other request, so the thread has to be running by now or the
    // call would never return.
    vorn_hal_serial_control_set_logging_config(VornHalSerialIdUsart6, 230400);
}

VornHalSerialHandle* vorn_hal_serial_control_acquire(VornHalSerialId serial_id) {
    vorn_check(control && serial_id < VornHalSerialIdMax);
    VornHalSerialHandle* handle = nullptr;
    send(VornHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void vorn_hal_serial_control_release(VornHalSerialHandle* handle) {
    vorn_check(control && handle);
    send(VornHalSerialControlMessageTypeRelease, handle, nullptr);
}

bool vorn_hal_serial_control_is_in_use(VornHalSerialId serial_id) {
    vorn_check(control && serial_id < VornHalSerialIdMax);
    bool in_use = false;
    send(VornHalSerialControlMessageTypeInUse, &serial_id, &in_use);
    return in_use;
}

// Selects the port and rate for the log; VornHalSerialIdMax turns logging off, though the rate
// must be valid even then. Before init the call is ignored.
void vorn_hal_serial_control_set_logging_config(VornHalSerialId serial_id, uint32_t baud_rate) {
    if (!control)
        return;
    vorn_check(serial_id <= VornHalSerialIdMax);
    // Exists only for the rate check, which needs a handle that is not null; it claims nothing.
    VornHalSerialHandle probe = {serial_id, false};
    vorn_check(baud_rate >= 9600 && baud_rate <= 4000000 &&
               vorn_hal_serial_is_baud_rate_supported(&probe, baud_rate));
    VornHalSerialControlMessageInputLogging input = {serial_id, baud_rate};
    send(VornHalSerialControlMessageTypeLogging, &input, nullptr);
}

}  // extern "C"
