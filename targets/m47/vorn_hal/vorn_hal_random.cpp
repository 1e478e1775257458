// Hardware random number generator, clocked from the 48 MHz internal oscillator.

#include <stdlib.h>

#include <stm32u5_rcc.h>
#include <stm32u5_rng.h>
#include <vorn/core/check.h>
#include <vorn/core/mutex.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_random.h>

namespace {

VornMutex* random_mutex = nullptr;
// After a seed error the generator's next values are not to be used.
constexpr unsigned kDiscardAfterSeedError = 12;

uint32_t read_value() {
    RNG_TypeDef* rng = stm32u5_rng();
    for (;;) {
        uint32_t sr = rng->SR;
        if (sr & RNG_SR_CEIS) {
            rng->SR = ~RNG_SR_CEIS; // acknowledge the clock error and keep waiting
            continue;
        }
        if (sr & RNG_SR_SEIS) {
            rng->SR = ~RNG_SR_SEIS;
            for (unsigned i = 0; i < kDiscardAfterSeedError; ++i) {
                while (!(rng->SR & RNG_SR_DRDY)) {
                }
                (void)static_cast<uint32_t>(rng->DR);
            }
            continue;
        }
        if ((sr & RNG_SR_DRDY) && !(sr & (RNG_SR_CECS | RNG_SR_SECS))) return rng->DR;
    }
}

uint32_t generate() {
    RNG_TypeDef* rng = stm32u5_rng();
    rng->CR |= RNG_CR_RNGEN;
    uint32_t value = read_value();
    rng->CR &= ~RNG_CR_RNGEN;
    return value;
}

} // namespace

extern "C" {

void vorn_hal_random_init(void) {
    RCC_TypeDef* rcc = stm32u5_rcc();
    rcc->CCIPR2 = (rcc->CCIPR2 & ~RCC_CCIPR2_RNGSEL) | (RCC_RNGSEL_HSI48 << RCC_CCIPR2_RNGSEL_Pos);
    vorn_hal_bus_enable(VornHalBusAHB2_RNG);
    random_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    srand(generate());
}

uint32_t vorn_hal_random_get(void) {
    vorn_check(vorn_mutex_acquire(random_mutex, VornWaitForever) == VornStatusOk);
    uint32_t value = generate();
    vorn_check(vorn_mutex_release(random_mutex) == VornStatusOk);
    return value;
}

} // extern "C"
