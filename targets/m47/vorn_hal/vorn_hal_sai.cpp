// Audio interface: SAI1 block A set up for 44.1 kHz 16-bit stereo, with the NS4168
// amplifier held off. No sound is played.

#include <stdlib.h>

#include <ns4168.h>
#include <stm32u5_rcc.h>
#include <stm32u5_sai.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_clock.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_sai_clock.h>

#include "m47_board.h"

namespace {

constexpr const char* kTag = "VornHalSAI";
const GpioPin pin_amp_enable = {vorn_hal_gpio_port_h, 1u << 3};
constexpr uint32_t kDisableTimeoutUs = 1000;

Ns4168* amplifier = nullptr;

bool disable_block(SAI_Block_TypeDef& block) {
    block.CR1 &= ~SAI_CR1_SAIEN;
    uint32_t start = vorn_hal_cpu_get_cycle_count();
    uint32_t limit = vorn_hal_cpu_get_cycles_per_us() * kDisableTimeoutUs;
    while (block.CR1 & SAI_CR1_SAIEN)
        if (vorn_hal_cpu_get_cycle_count() - start > limit) return false;
    return true;
}

} // namespace

extern "C" void vorn_hal_sai_init(void) {
    RCC_TypeDef* rcc = stm32u5_rcc();
    rcc->CCIPR2 = (rcc->CCIPR2 & ~RCC_CCIPR2_SAI1SEL) | (RCC_SAI1SEL_PLL1P << RCC_CCIPR2_SAI1SEL_Pos);
    vorn_hal_bus_enable(VornHalBusAPB2_SAI1);
    // The block's clock, frame and data pins are left unassigned: nothing is played, and
    // the amplifier stays off.
    amplifier = ns4168_alloc(&pin_amp_enable);

    SAI_Block_TypeDef& block = stm32u5_sai1()->A;
    if (!disable_block(block)) {
        VORN_LOG_E(kTag, "vorn_hal_sai_disable failed");
        return;
    }
    VornHalSaiDivider divider = vorn_hal_sai_divider(vorn_hal_clock_get_freq(VornHalClockPll1P));
    VORN_LOG_I(kTag, "mckdiv: %lu, real_freq: %lu", static_cast<unsigned long>(divider.mckdiv),
               static_cast<unsigned long>(divider.real_freq));
    // The log's formatter has no floating point: the percentage is printed from hundredths.
    int32_t e = divider.error_hundredths;
    VORN_LOG_I(kTag, "error: %s%ld.%02ld%%", e < 0 ? "-" : "", static_cast<long>(abs(e) / 100),
               static_cast<long>(abs(e) % 100));

    // Master transmitter, 16-bit data in two 16-bit slots of a 32-clock frame, data on the
    // falling edge, frame sync over the first half (left channel) one bit early.
    block.CR1 = SAI_CR1_MODE_MASTER_TX | SAI_CR1_PRTCFG_FREE | SAI_CR1_DS_16BIT | SAI_CR1_CKSTR |
                (divider.mckdiv << SAI_CR1_MCKDIV_Pos) | SAI_CR1_MCKEN;
    block.CR2 = SAI_CR2_FTH_HALF | SAI_CR2_FFLUSH;
    block.FRCR = (31u << SAI_FRCR_FRL_Pos) | (15u << SAI_FRCR_FSALL_Pos) | SAI_FRCR_FSDEF | SAI_FRCR_FSOFF;
    block.SLOTR = SAI_SLOTR_SLOTSZ_DATA | (1u << SAI_SLOTR_NBSLOT_Pos) | (0x3u << SAI_SLOTR_SLOTEN_Pos);
    block.CR1 |= SAI_CR1_DMAEN | SAI_CR1_SAIEN;
    VORN_LOG_I(kTag, "vorn_hal_sai_init done");
}
