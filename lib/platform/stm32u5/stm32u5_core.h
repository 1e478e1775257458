#pragma once
// Cortex-M33 core peripherals: system control block, interrupt controller, system timer,
// memory protection unit (ARMv8-M), cycle counter and debug control.

#include "stm32u5_reg.h"

#ifdef STM32U5_REGISTER_MODEL
#include <atomic>
#endif

// Memory barriers: data memory, data synchronisation, instruction synchronisation. A host
// build against register models keeps only the ordering.
#ifdef STM32U5_REGISTER_MODEL
inline void __DMB() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
inline void __DSB() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
inline void __ISB() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
#else
inline void __DMB() {
    __asm volatile("dmb" ::: "memory");
}
inline void __DSB() {
    __asm volatile("dsb" ::: "memory");
}
inline void __ISB() {
    __asm volatile("isb" ::: "memory");
}
#endif

struct SCB_Type {
    stm32u5_reg_t CPUID;      // 0x00
    stm32u5_reg_t ICSR;       // 0x04 interrupt control and state
    stm32u5_reg_t VTOR;       // 0x08 vector table offset
    stm32u5_reg_t AIRCR;      // 0x0C application interrupt and reset control
    stm32u5_reg_t SCR;        // 0x10
    stm32u5_reg_t CCR;        // 0x14
    stm32u5_reg_t SHPR[3];    // 0x18 priorities of exceptions 4..15, one byte each
    stm32u5_reg_t SHCSR;      // 0x24 system handler control and state
    stm32u5_reg_t CFSR;       // 0x28 configurable fault status
    stm32u5_reg_t HFSR;       // 0x2C
    stm32u5_reg_t DFSR;       // 0x30
    stm32u5_reg_t MMFAR;      // 0x34 memory management fault address
    stm32u5_reg_t BFAR;       // 0x38 bus fault address
    stm32u5_reg_t AFSR;       // 0x3C
    uint32_t RESERVED0[18];   // 0x40
    stm32u5_reg_t CPACR;      // 0x88 coprocessor access control
};
STM32U5_REG_OFFSET(SCB_Type, SHCSR, 0x24);
STM32U5_REG_OFFSET(SCB_Type, MMFAR, 0x34);
STM32U5_REG_OFFSET(SCB_Type, CPACR, 0x88);

#define SCB_BASE 0xE000ED00u
#define SCB_ICSR_VECTACTIVE 0x1FFu
#define SCB_ICSR_PENDSTCLR (1u << 25)
#define SCB_ICSR_PENDSVSET (1u << 28)
#define SCB_AIRCR_VECTKEY (0x05FAu << 16)
#define SCB_AIRCR_SYSRESETREQ (1u << 2)
#define SCB_SHCSR_MEMFAULTENA (1u << 16)
#define SCB_SHCSR_BUSFAULTENA (1u << 17)
#define SCB_SHCSR_USGFAULTENA (1u << 18)
#define SCB_CFSR_MMARVALID (1u << 7)
#define SCB_CFSR_BFARVALID (1u << 15)
/** Full access to CP10 and CP11 (the floating-point unit). */
#define SCB_CPACR_CP10_CP11_FULL (0xFu << 20)

struct NVIC_Type {
    stm32u5_reg_t ISER[16];   // 0x000 set-enable
    uint32_t RESERVED0[16];
    stm32u5_reg_t ICER[16];   // 0x080 clear-enable
    uint32_t RESERVED1[16];
    stm32u5_reg_t ISPR[16];   // 0x100 set-pending
    uint32_t RESERVED2[16];
    stm32u5_reg_t ICPR[16];   // 0x180 clear-pending
    uint32_t RESERVED3[16];
    stm32u5_reg_t IABR[16];   // 0x200 active
    uint32_t RESERVED4[16];
    stm32u5_reg_t ITNS[16];   // 0x280 target non-secure
    uint32_t RESERVED5[16];
    stm32u5_reg_t IPR[124];   // 0x300 priorities, one byte per interrupt
};
STM32U5_REG_OFFSET(NVIC_Type, ICER, 0x080);
STM32U5_REG_OFFSET(NVIC_Type, ICPR, 0x180);
STM32U5_REG_OFFSET(NVIC_Type, IPR, 0x300);

#define NVIC_BASE 0xE000E100u
/** Implemented priority bits (the upper four of each priority byte). */
#define NVIC_PRIO_BITS 4u
/** Interrupt lines of the STM32U5 (IRQ 0..126). */
#define NVIC_IRQ_COUNT 127u
/** Banks of 32 lines the controller is programmed in. */
#define NVIC_IRQ_BANKS 5u

struct SysTick_Type {
    stm32u5_reg_t CTRL;       // 0x00 control and status
    stm32u5_reg_t LOAD;       // 0x04 reload value
    stm32u5_reg_t VAL;        // 0x08 current value
    stm32u5_reg_t CALIB;      // 0x0C
};
#define SYSTICK_BASE 0xE000E010u
#define SYSTICK_CTRL_ENABLE (1u << 0)
#define SYSTICK_CTRL_TICKINT (1u << 1)
#define SYSTICK_CTRL_CLKSOURCE (1u << 2)
#define SYSTICK_LOAD_MAX 0x00FFFFFFu

struct MPU_Type {
    stm32u5_reg_t TYPE;       // 0x00
    stm32u5_reg_t CTRL;       // 0x04
    stm32u5_reg_t RNR;        // 0x08 region number
    stm32u5_reg_t RBAR;       // 0x0C region base address
    stm32u5_reg_t RLAR;       // 0x10 region limit address
    uint32_t RESERVED0[7];    // 0x14 aliases
    stm32u5_reg_t MAIR0;      // 0x30 memory attribute indirection
    stm32u5_reg_t MAIR1;      // 0x34
};
STM32U5_REG_OFFSET(MPU_Type, RLAR, 0x10);
STM32U5_REG_OFFSET(MPU_Type, MAIR0, 0x30);

#define MPU_BASE 0xE000ED90u
#define MPU_CTRL_ENABLE (1u << 0)
#define MPU_CTRL_HFNMIENA (1u << 1)
#define MPU_CTRL_PRIVDEFENA (1u << 2)
#define MPU_RBAR_BASE 0xFFFFFFE0u
#define MPU_RBAR_XN (1u << 0)
#define MPU_RBAR_AP_Pos 1u
#define MPU_RBAR_AP_RW_PRIV (0u << MPU_RBAR_AP_Pos)
#define MPU_RBAR_AP_RO_PRIV (2u << MPU_RBAR_AP_Pos)
#define MPU_RBAR_SH_Pos 3u
#define MPU_RBAR_SH_NON (0u << MPU_RBAR_SH_Pos)
#define MPU_RLAR_LIMIT 0xFFFFFFE0u
#define MPU_RLAR_ATTRINDX_Pos 1u
#define MPU_RLAR_EN (1u << 0)
/** MAIR attribute bytes: normal write-back read/write-allocate, and device nGnRE. */
#define MPU_ATTR_NORMAL_WB 0xFFu
#define MPU_ATTR_DEVICE_NGNRE 0x04u

struct DWT_Type {
    stm32u5_reg_t CTRL;       // 0x00
    stm32u5_reg_t CYCCNT;     // 0x04 cycle counter
};
#define DWT_BASE 0xE0001000u
#define DWT_CTRL_CYCCNTENA (1u << 0)

struct DCB_Type {
    stm32u5_reg_t DHCSR;      // 0x00 debug halting control and status
    stm32u5_reg_t DCRSR;      // 0x04
    stm32u5_reg_t DCRDR;      // 0x08
    stm32u5_reg_t DEMCR;      // 0x0C debug exception and monitor control
};
#define DCB_BASE 0xE000EDF0u
#define DCB_DHCSR_C_DEBUGEN (1u << 0)
#define DCB_DEMCR_TRCENA (1u << 24)

/** Processor exception numbers; interrupt line n is exception 16 + n. */
#define EXCEPTION_MEMMANAGE 4u
#define EXCEPTION_BUSFAULT 5u
#define EXCEPTION_USAGEFAULT 6u
#define EXCEPTION_SVCALL 11u
#define EXCEPTION_PENDSV 14u
#define EXCEPTION_SYSTICK 15u
#define EXCEPTION_IRQ0 16u

inline SCB_Type* stm32u5_scb() {
    return stm32u5_block<SCB_Type>(SCB_BASE);
}
inline NVIC_Type* stm32u5_nvic() {
    return stm32u5_block<NVIC_Type>(NVIC_BASE);
}
inline SysTick_Type* stm32u5_systick() {
    return stm32u5_block<SysTick_Type>(SYSTICK_BASE);
}
inline MPU_Type* stm32u5_mpu() {
    return stm32u5_block<MPU_Type>(MPU_BASE);
}
inline DWT_Type* stm32u5_dwt() {
    return stm32u5_block<DWT_Type>(DWT_BASE);
}
inline DCB_Type* stm32u5_dcb() {
    return stm32u5_block<DCB_Type>(DCB_BASE);
}

/** Sets or reads a system exception's priority byte (exceptions 4..15). */
inline void stm32u5_set_system_priority(uint32_t exception, uint8_t priority) {
    SCB_Type* scb = stm32u5_scb();
    uint32_t word = (exception - 4u) / 4u, shift = ((exception - 4u) % 4u) * 8u;
    scb->SHPR[word] = (scb->SHPR[word] & ~(0xFFu << shift)) | (uint32_t{priority} << shift);
}
