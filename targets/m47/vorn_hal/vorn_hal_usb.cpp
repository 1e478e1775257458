// USB: the high-speed controller and its PHY are powered and reset, then kept detached
// from the host. USB is not used otherwise.

#include <stm32u5_pwr.h>
#include <stm32u5_rcc.h>
#include <stm32u5_system.h>
#include <stm32u5_usb.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_cortex.h>

#include "m47_board.h"

namespace {

// Powers, clocks and resets the USB core, then holds it disconnected. The single entry point runs
// a fixed sequence of clocks and PHY, supply, core reset, session override and disconnect.
// Hardware waits share a helper that counts CPU cycles, and a timeout ends the sequence early,
// without the closing log line.
constexpr uint32_t kSupplyTimeoutUs = 10000;
constexpr uint32_t kResetTimeoutUs = 10000;

// Polls until ready() holds or the budget is spent. The unsigned difference survives a counter
// wrap: from 0xFFFFFFF0 to 0x10 it gives 32 cycles.
template <typename Ready>
bool wait_us(uint32_t timeout_us, Ready ready) {
    uint32_t start = vorn_hal_cpu_get_cycle_count();
    uint32_t limit = vorn_hal_cpu_get_cycles_per_us() * timeout_us;
    while (!ready())
        if (vorn_hal_cpu_get_cycle_count() - start > limit) return false;
    return true;
}

} // namespace

extern "C" void vorn_hal_usb_init(void) {
    RCC_TypeDef* rcc = stm32u5_rcc();
    PWR_TypeDef* pwr = stm32u5_pwr();
    rcc->AHB2ENR1 |= RCC_AHB2ENR1_OTGEN | RCC_AHB2ENR1_OTGHSPHYEN;
    (void)static_cast<uint32_t>(rcc->AHB2ENR1);
    SYSCFG_TypeDef* syscfg = stm32u5_syscfg();
    syscfg->OTGHSPHYCR = (SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ << SYSCFG_OTGHSPHYCR_CLKSEL_Pos) | SYSCFG_OTGHSPHYCR_EN;

    pwr->SVMCR |= PWR_SVMCR_UVMEN;
    // The supply monitor must report VDDUSB ready before USV declares that supply valid.
    if (!wait_us(kSupplyTimeoutUs, [pwr] { return (pwr->SVMSR & PWR_SVMSR_VDDUSBRDY) != 0; })) return;
    pwr->SVMCR |= PWR_SVMCR_USV;
    pwr->VOSR |= PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN;

    USB_OTG_TypeDef* otg = stm32u5_usb_otg_hs();
    otg->GAHBCFG &= ~USB_OTG_GAHBCFG_GINTMSK;
    // The AHB master has to be idle before the core reset is requested; hardware clears CSRST when
    // the reset is done.
    if (!wait_us(kResetTimeoutUs, [otg] { return (otg->GRSTCTL & USB_OTG_GRSTCTL_AHBIDL) != 0; })) return;
    otg->GRSTCTL |= USB_OTG_GRSTCTL_CSRST;
    if (!wait_us(kResetTimeoutUs, [otg] { return (otg->GRSTCTL & USB_OTG_GRSTCTL_CSRST) == 0; })) return;

    otg->GCCFG &= ~USB_OTG_GCCFG_VBDEN;
    // VBUS sensing is off, so B-session valid is forced by override instead of being read from the
    // pin.
    otg->GOTGCTL |= USB_OTG_GOTGCTL_BVALOEN | USB_OTG_GOTGCTL_BVALOVAL;
    stm32u5_usb_otg_hs_dctl() |= USB_OTG_DCTL_SDIS;
    VORN_LOG_I("VornHalUsb", "Init OK");
}
