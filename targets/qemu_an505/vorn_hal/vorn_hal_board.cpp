// Board layer of QEMU's mps2-an505 (a Cortex-M33 with FPU and MPU): the log on the CMSDK
// UART0, SysTick, the cycle counter, the interrupt registry on the NVIC, fault entry, and
// RAM in place of the backup SRAM, the RTC and the internal flash. Exit codes go to the
// emulator through semihosting: a reset after a crash ends with 4, any other with 0.

#include <string.h>

#include <FreeRTOS.h>
#include <task.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal.h>

#include "qemu_board.h"

extern "C" uint32_t qemu_fault_registers[8];
extern "C" uint32_t __heap_start[], __heap_end[];

namespace {

volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

// CMSDK UART0 (APB, Non-secure alias).
constexpr uint32_t kUartData = 0x40200000, kUartState = 0x40200004, kUartCtrl = 0x40200008,
                   kUartBaudDiv = 0x40200010;
// System control block, NVIC, debug and trace registers (Armv8-M).
constexpr uint32_t kIcsr = 0xE000ED04, kAircr = 0xE000ED0C, kShcsr = 0xE000ED24, kCfsr = 0xE000ED28,
                   kMmfar = 0xE000ED34, kBfar = 0xE000ED38, kDhcsr = 0xE000EDF0,
                   kDemcr = 0xE000EDFC, kIctr = 0xE000E004;
constexpr uint32_t kNvicIser = 0xE000E100, kNvicIcer = 0xE000E180, kNvicIspr = 0xE000E200,
                   kNvicIcpr = 0xE000E280, kNvicIpr = 0xE000E400;
constexpr uint32_t kDwtCtrl = 0xE0001000, kDwtCyccnt = 0xE0001004;
// CMSDK APB timers 0 and 1: 32-bit down counters on the processor clock. Timer 0 is the
// cycle counter; timer 1 raises interrupt line 4 for the board's tests.
constexpr uint32_t kTimer0Ctrl = 0x40000000, kTimer0Value = 0x40000004, kTimer0Reload = 0x40000008;
constexpr uint32_t kTimer1Ctrl = 0x40001000, kTimer1Value = 0x40001004, kTimer1Reload = 0x40001008,
                   kTimer1IntClear = 0x4000100C;
constexpr uint32_t kTimer1Irq = 4;
constexpr uint32_t kSystRvr = 0xE000E014, kSystCvr = 0xE000E018;

// The board's processor clock (the emulator's SysTick runs from it).
constexpr uint32_t kCoreClockHz = 20000000;

// Exception numbers of the registry's interrupts, as on the device.
constexpr uint8_t kExceptionOf[VornHalInterruptIdMax] = {
    94,                                      // SDMMC1
    45,  46,  47,  48,  49,  50,  51,  52,   // GPDMA1 channels 0-7
    96,  97,  98,  99,  100, 101, 102, 103,  // GPDMA1 channels 8-15
    130, 131, 132, 133,                      // LPDMA1 channels 0-3
    134,                                     // DMA2D
    82,  77,  78,  79,  142, 80,  81,        // LPUART1, USART1-3, USART6, UART4-5
    122,                                     // UCPD1
    25,                                      // RCC
    83,  84,  114, 126,                      // LPTIM1-4
    89,                                      // OTG_HS
    61,                                      // TIM2
    92,                                      // OCTOSPI1
};
constexpr uint32_t kFirstExternal = 16;
constexpr uint32_t kVectorTableExternals = 96;

struct Slot {
    VornHalInterruptISR isr;
    void* context;
};
Slot slots[VornHalInterruptIdMax];
Slot timer1_slot;

// NVM record in plain RAM: it does not survive the emulator, which is what a fresh
// device with a flat backup battery looks like.
NvmData nvm;
bool nvm_was_reset = false;
bool fault_data_written = false;

uint32_t rtc_base_seconds = 0;
uint32_t fault_r0_r3[4];
uint32_t fault_lr = 0;

VornHalMemoryRegion heap_region;

// The emulator has no data watchpoint and trace unit, so no DWT cycle counter: a free
// running timer on the same clock stands in for it.
bool dwt_cycle_counter = false;

uint32_t implemented_irqs() {
    uint32_t lines = ((reg(kIctr) & 0xF) + 1) * 32;
    return lines < kVectorTableExternals ? lines : kVectorTableExternals;
}

uint32_t irq_of(VornHalInterruptId id) {
    vorn_check(id < VornHalInterruptIdMax);
    uint32_t irq = kExceptionOf[id] - kFirstExternal;
    // Lines beyond this board's interrupt controller do not exist here.
    vorn_check(irq < implemented_irqs());
    return irq;
}

void uart_log_handler(const uint8_t* data, size_t size, void*) {
    qemu_uart_write(reinterpret_cast<const char*>(data), size);
}

}  // namespace

extern "C" {

bool qemu_fault_registers_valid = false;

// ---- Semihosting and UART -------------------------------------------------------------

void qemu_exit(uint32_t code) {
    // SYS_EXIT_EXTENDED: reason ADP_Stopped_ApplicationExit with the exit code.
    uint32_t block[2] = {0x20026, code};
    register uint32_t r0 __asm("r0") = 0x20;
    register uint32_t* r1 __asm("r1") = block;
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    for (;;) {
    }
}

void qemu_uart_write(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        while (reg(kUartState) & 1u) {
        }
        reg(kUartData) = static_cast<uint8_t>(data[i]);
    }
}

void qemu_uart_puts(const char* text) {
    qemu_uart_write(text, strlen(text));
}

volatile uint32_t qemu_systick_counter = 0;

uint32_t qemu_systick_count(void) {
    return qemu_systick_counter;
}

uint32_t ulPortGetTickClockHz(void) {
    return kCoreClockHz;
}

void xPortSysTickHandler(void);

void qemu_systick_handler(void) {
    qemu_systick_counter = qemu_systick_counter + 1;
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED)
        xPortSysTickHandler();
}

// ---- Set-up ---------------------------------------------------------------------------

void vorn_hal_init_early(void) {
    reg(kUartBaudDiv) = 16;
    reg(kUartCtrl) = 1;  // transmitter on
    static VornLogHandler handler = {uart_log_handler, nullptr};
    vorn_log_add_handler(handler);
    // Trace and the cycle counter.
    reg(kDemcr) |= 1u << 24;
    reg(kDwtCyccnt) = 0;
    reg(kDwtCtrl) |= 1u;
    dwt_cycle_counter = (reg(kDwtCtrl) & 1u) != 0;
    if (!dwt_cycle_counter) {
        reg(kTimer0Reload) = 0xFFFFFFFFu;
        reg(kTimer0Value) = 0xFFFFFFFFu;
        reg(kTimer0Ctrl) = 1u;  // enabled, no interrupt
    }
    vorn_hal_interrupt_init();
    vorn_hal_mpu_init();
    vorn_hal_nvm_init_early();
    vorn_hal_rtc_init_early();
}

void vorn_hal_deinit_early(void) {}

void* qemu_init_thread = nullptr;

void vorn_hal_init(void) {
    // The thread that finishes the set-up ("Init"), for reports of its stack use.
    qemu_init_thread = xTaskGetCurrentTaskHandle();
    vorn_hal_nvm_init();
    vorn_hal_sdmmc_init(true);
    vorn_hal_rtc_init();
    vorn_hal_version_init();
}

// ---- Processor core -------------------------------------------------------------------

uint32_t vorn_hal_cpu_get_cycle_count(void) {
    return dwt_cycle_counter ? reg(kDwtCyccnt) : ~reg(kTimer0Value);
}

uint32_t vorn_hal_cpu_get_cycles_per_us(void) {
    return kCoreClockHz / 1000000;
}

QemuExitHook exit_hook = nullptr;

void qemu_set_exit_hook(QemuExitHook hook) {
    exit_hook = hook;
}

// The hook runs once: a crash inside it ends the run without it.
[[noreturn]] void qemu_end_run(uint32_t code) {
    QemuExitHook hook = exit_hook;
    exit_hook = nullptr;
    if (hook)
        hook(code);
    qemu_exit(code);
}

void vorn_hal_cortex_system_reset(void) {
    // The emulated run ends here; a crash's reset tells the harness so.
    qemu_end_run(fault_data_written ? 4 : 0);
}

void vorn_hal_cortex_jump(VornHalCortexJumpType jump_type) {
    vorn_check(jump_type <= VornHalCortexJumpFlash);
    vorn_crash("Jump failed");
}

uint32_t vorn_hal_cortex_get_active_exception(void) {
    return reg(kIcsr) & 0x1FF;
}

bool vorn_hal_cortex_is_irq_masked(void) {
    uint32_t primask, basepri;
    __asm volatile("mrs %0, primask" : "=r"(primask));
    __asm volatile("mrs %0, basepri" : "=r"(basepri));
    return (primask & 1u) || basepri != 0;
}

void vorn_hal_cortex_irq_disable(void) {
    __asm volatile("cpsid i" ::: "memory");
}

// Inside a fault report: the registers of the faulting code, saved at fault entry.
void qemu_copy_fault_registers(uint32_t registers[VORN_HAL_CORTEX_SAVED_REGISTERS]) {
    memcpy(registers, fault_r0_r3, sizeof(fault_r0_r3));
    memcpy(registers + 4, qemu_fault_registers, sizeof(qemu_fault_registers));
    registers[12] = fault_lr;
}

// Otherwise the caller's r0-r11 and lr as they are at the call (r0 is the buffer).
__attribute__((naked)) void vorn_hal_cortex_save_registers(
    uint32_t[VORN_HAL_CORTEX_SAVED_REGISTERS]) {
    __asm volatile(
        "ldr r12, =qemu_fault_registers_valid\n"
        "ldrb r12, [r12]\n"
        "cmp r12, #0\n"
        "bne 1f\n"
        "stmia r0, {r0-r11}\n"
        "str lr, [r0, #48]\n"
        "bx lr\n"
        "1:\n"
        "b qemu_copy_fault_registers\n"
        ".ltorg\n");
}

void vorn_hal_cortex_restore_registers(const uint32_t registers[VORN_HAL_CORTEX_SAVED_REGISTERS]) {
    __asm volatile("ldmia %0, {r1-r11}" ::"r"(registers + 1)
                   : "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "memory");
}

bool vorn_hal_cortex_is_debugger_attached(void) {
    return reg(kDhcsr) & 1u;
}

void vorn_hal_cortex_breakpoint(void) {
    __asm volatile("bkpt 0");
}

void vorn_hal_cortex_wait_for_interrupt(void) {
    __asm volatile("dsb\nwfi" ::: "memory");
}

void vorn_hal_debug_enable(void) {}
void vorn_hal_debug_disable(void) {}

bool vorn_hal_power_sleep_available(void) {
    return true;
}

void vorn_hal_power_reset(void) {
    vorn_hal_cortex_system_reset();
}

// The failure screen would stay until a restart: the emulated run ends with the
// simulator's code for a failed update.
void vorn_hal_power_update_failed(void) {
    qemu_end_run(3);
}

// This board has no co-processor: its reset pulse is only the time it takes.
void vorn_hal_power_reset_917(bool to_dfu) {
    vorn_delay_ms(to_dfu ? 170 : 20);
}

// ---- Faults ---------------------------------------------------------------------------

void qemu_fault(uint32_t* frame, uint32_t, uint32_t fault) {
    // Stacked frame: r0, r1, r2, r3, r12, lr, pc, xPSR.
    memcpy(fault_r0_r3, frame, sizeof(fault_r0_r3));
    fault_lr = frame[5];
    qemu_fault_registers_valid = true;
    uint32_t cfsr = reg(kCfsr);
    const char* message = "HardFault";
    switch (fault) {
        case VornFaultMemManage:
            message = vorn_fault_report(VornFaultMemManage, cfsr, reg(kMmfar));
            break;
        case VornFaultBus:
            message = vorn_fault_report(VornFaultBus, cfsr, reg(kBfar));
            break;
        case VornFaultUsage:
            message = vorn_fault_report(VornFaultUsage, cfsr, 0);
            break;
        case 5:
            message = "SecureFault";
            break;
        default:
            break;
    }
    vorn_crash(message);
}

// ---- Interrupt registry ---------------------------------------------------------------

void vorn_hal_interrupt_init(void) {
    // Separate memory-management, bus and usage fault handlers; all priority bits are
    // pre-emption bits.
    reg(kShcsr) |= (1u << 16) | (1u << 17) | (1u << 18) | (1u << 19);
    reg(kAircr) = (0x05FAu << 16) | (reg(kAircr) & 0x0000F800u);
    // PendSV at the lowest priority (the port sets it again when it starts).
    reg(0xE000ED20) |= 0xFFu << 16;
}

void vorn_hal_interrupt_set_isr(VornHalInterruptId id, VornHalInterruptISR isr, void* context) {
    VornHalInterruptPriority priority = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED
                                            ? VornHalInterruptPriorityKamiSama
                                            : VornHalInterruptPriorityNormal;
    vorn_hal_interrupt_set_isr_ex(id, priority, isr, context);
}

void vorn_hal_interrupt_set_isr_ex(VornHalInterruptId id, VornHalInterruptPriority priority,
                                   VornHalInterruptISR isr, void* context) {
    vorn_check(id < VornHalInterruptIdMax);
    vorn_check((priority >= VornHalInterruptPriorityLowest &&
                priority <= VornHalInterruptPriorityHighest) ||
               priority == VornHalInterruptPriorityKamiSama);
    uint32_t irq = irq_of(id);
    uint32_t bank = irq / 32, bit = 1u << (irq % 32);
    vorn::CriticalSection critical;
    if (isr == nullptr) {
        reg(kNvicIcer + 4 * bank) = bit;
        reg(kNvicIcpr + 4 * bank) = bit;
        slots[id] = {nullptr, nullptr};
        return;
    }
    vorn_check(slots[id].isr == nullptr);
    slots[id] = {isr, context};
    __asm volatile("dmb" ::: "memory");
    reg(kNvicIcpr + 4 * bank) = bit;
    reinterpret_cast<volatile uint8_t*>(kNvicIpr)[irq] = static_cast<uint8_t>((10 - priority) << 4);
    reg(kNvicIser + 4 * bank) = bit;
}

uint32_t vorn_hal_interrupt_get_processor_priority(VornHalInterruptId id) {
    return reinterpret_cast<volatile uint8_t*>(kNvicIpr)[irq_of(id)] >> 4;
}

void qemu_interrupt_trigger(VornHalInterruptId id) {
    uint32_t irq = irq_of(id);
    reg(kNvicIspr + 4 * (irq / 32)) = 1u << (irq % 32);
    __asm volatile("dsb\nisb" ::: "memory");
}

void qemu_timer_start_oneshot(uint32_t microseconds, VornHalInterruptISR isr, void* context) {
    vorn_check(isr && microseconds > 0 && microseconds < 0xFFFFFFFFu / (kCoreClockHz / 1000000));
    timer1_slot = {isr, context};
    uint32_t cycles = microseconds * (kCoreClockHz / 1000000);
    reg(kTimer1Ctrl) = 0;
    reg(kTimer1IntClear) = 1;
    reg(kTimer1Reload) = cycles;
    reg(kTimer1Value) = cycles;
    reinterpret_cast<volatile uint8_t*>(kNvicIpr)[kTimer1Irq] =
        (10 - VornHalInterruptPriorityNormal) << 4;
    reg(kNvicIcpr) = 1u << kTimer1Irq;
    reg(kNvicIser) = 1u << kTimer1Irq;
    reg(kTimer1Ctrl) = 1u | (1u << 3);  // enabled, interrupt on reaching zero
}

void qemu_irq_dispatch(void) {
    uint32_t exception = vorn_hal_cortex_get_active_exception();
    if (qemu_serial_dispatch(exception))
        return;
    if (exception == kFirstExternal + kTimer1Irq) {
        reg(kTimer1Ctrl) = 0;
        reg(kTimer1IntClear) = 1;
        vorn_check(timer1_slot.isr);
        timer1_slot.isr(timer1_slot.context);
        return;
    }
    for (uint32_t id = 0; id < VornHalInterruptIdMax; ++id) {
        if (kExceptionOf[id] != exception)
            continue;
        Slot slot = slots[id];
        vorn_check(slot.isr);
        slot.isr(slot.context);
        return;
    }
    vorn_crash("Unexpected interrupt");
}

// ---- Memory, NVM, RTC -------------------------------------------------

const VornHalMemoryRegion* vorn_hal_memory_get_region(size_t index) {
    if (index != 0)
        return nullptr;
    heap_region.start = __heap_start;
    heap_region.size =
        reinterpret_cast<uintptr_t>(__heap_end) - reinterpret_cast<uintptr_t>(__heap_start);
    return &heap_region;
}

void* vorn_hal_memory_alloc(size_t) {
    return nullptr;
}

VornHalMemoryHeapTrackMode vorn_hal_memory_get_heap_track_mode(void) {
    return VornHalMemoryHeapTrackModeNone;
}

void vorn_hal_nvm_init_early(void) {
    if (nvm.header.magic != VORN_HAL_NVM_MAGIC || nvm.header.version == 0) {
        memset(&nvm, 0, sizeof(nvm));
        nvm.header.magic = VORN_HAL_NVM_MAGIC;
        nvm.header.version = VORN_HAL_NVM_VERSION;
        nvm.boot_mode = VornHalNvmBootModeNormal;
        nvm_was_reset = true;
    }
    vorn_log_set_level(vorn_hal_nvm_is_flag_set(VornHalNvmFlagDebug) ? VornLogLevelDebug
                                                                     : VornLogLevelDefault);
}

void vorn_hal_nvm_init(void) {
    if (nvm_was_reset)
        VORN_LOG_W("VornHalNvm", "Data was reset");
    VORN_LOG_I("VornHalNvm", "Init OK");
}

bool vorn_hal_nvm_is_flag_set(uint32_t flag) {
    return flag < 32 && (nvm.flags & (1u << flag));
}

VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void) {
    return static_cast<VornHalNvmBootMode>(nvm.boot_mode & 0xFF);
}

void vorn_hal_nvm_set_fault_data(uint32_t value) {
    nvm.fault_data = value;
    fault_data_written = true;
}

// The calendar counts from 2026-01-01 00:00:00 on the kernel tick; setting it moves the
// base so that the tick keeps counting from the new time.
constexpr uint32_t kEpoch2026 = 1767225600;

void vorn_hal_rtc_init_early(void) {
    rtc_base_seconds = kEpoch2026;
}

void vorn_hal_rtc_init(void) {
    VORN_LOG_I("VornHalRtc", "Init OK");
}

uint32_t vorn_hal_rtc_get_timestamp(void) {
    return rtc_base_seconds + vorn_get_tick() / configTICK_RATE_HZ;
}

void vorn_hal_rtc_get_datetime(DateTime* datetime) {
    vorn_check(vorn_hal_cortex_get_active_exception() == 0);
    vorn_check(datetime);
    uint32_t t = vorn_hal_rtc_get_timestamp();
    uint32_t days = t / 86400, rest = t % 86400;
    datetime->hour = static_cast<uint8_t>(rest / 3600);
    datetime->minute = static_cast<uint8_t>(rest / 60 % 60);
    datetime->second = static_cast<uint8_t>(rest % 60);
    datetime->weekday = static_cast<uint8_t>((days + 3) % 7 + 1);  // 1970-01-01 was a Thursday
    // Civil date from days since 1970 (proleptic Gregorian, eras of 400 years).
    uint32_t z = days + 719468;
    uint32_t era = z / 146097;
    uint32_t doe = z - era * 146097;
    uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    uint32_t mp = (5 * doy + 2) / 153;
    uint32_t month = mp < 10 ? mp + 3 : mp - 9;
    datetime->day = static_cast<uint8_t>(doy - (153 * mp + 2) / 5 + 1);
    datetime->month = static_cast<uint8_t>(month);
    datetime->year = static_cast<uint16_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void vorn_hal_rtc_set_datetime(const DateTime* datetime) {
    vorn_check(vorn_hal_cortex_get_active_exception() == 0);
    vorn_check(datetime);
    uint32_t y = datetime->year - (datetime->month <= 2 ? 1 : 0);
    uint32_t era = y / 400;
    uint32_t yoe = y - era * 400;
    uint32_t m = datetime->month;
    uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + datetime->day - 1;
    uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    uint32_t days = era * 146097 + doe - 719468;
    uint32_t seconds =
        days * 86400 + datetime->hour * 3600u + datetime->minute * 60u + datetime->second;
    vorn::CriticalSection critical;
    rtc_base_seconds = seconds - vorn_get_tick() / configTICK_RATE_HZ;
}

}  // extern "C"
