// Processor fault handlers: each ends in the crash routine, which
// prints the report and halts or resets.

#include <stm32u5_core.h>
#include <vorn/core/check.h>

extern "C" {

void HardFault_Handler(void) {
    vorn_crash(vorn_fault_report(VornFaultHard, stm32u5_scb()->CFSR, 0));
}

void MemManage_Handler(void) {
    SCB_Type* scb = stm32u5_scb();
    uint32_t cfsr = scb->CFSR;
    vorn_crash(vorn_fault_report(VornFaultMemManage, cfsr, scb->MMFAR));
}

void BusFault_Handler(void) {
    SCB_Type* scb = stm32u5_scb();
    uint32_t cfsr = scb->CFSR;
    vorn_crash(vorn_fault_report(VornFaultBus, cfsr, scb->BFAR));
}

void UsageFault_Handler(void) {
    vorn_crash(vorn_fault_report(VornFaultUsage, stm32u5_scb()->CFSR, 0));
}

void FPU_IRQHandler(void) {
    vorn_crash(vorn_fault_report(VornFaultFpu, 0, 0));
}

void DebugMon_Handler(void) {}

} // extern "C"
