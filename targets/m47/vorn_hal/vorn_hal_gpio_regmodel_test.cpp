// The GPIO unit's register sequences against models of the GPIO ports, the EXTI controller
// and the power controller's low-power pull registers.

#include <cstddef>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <regmodel.h>
#include <test_board.h>
#include <stm32u5_exti.h>
#include <stm32u5_gpio.h>
#include <stm32u5_pwr.h>
#include <vorn_hal/vorn_hal_gpio.h>

extern "C" void EXTI5_IRQHandler(void);

namespace {

// Pending flags are cleared by writing 1, as the EXTI controller does.
class ExtiModel : public regmodel::Block {
public:
    ExtiModel() : Block("EXTI", EXTI_BASE_NS, 0x100) {}
    // On the two pending registers a written 1 drops the bit and a written 0 keeps it: with 0x20
    // pending, writing 0x20 leaves 0. At every other offset the value is simply stored.
    void write(uint32_t offset, uint32_t value) override {
        if (offset == offsetof(EXTI_TypeDef, RPR1) || offset == offsetof(EXTI_TypeDef, FPR1))
            raw(offset) &= ~value;
        else
            raw(offset) = value;
    }
    // Hands out the stored word itself, past write(). A test can thus raise a pending flag by
    // assigning 1u << 5, which through write() would clear the bit instead.
    uint32_t& reg(uint32_t offset) { return raw(offset); }
};

class GpioRegs : public ::testing::Test {
protected:
    // The blocks are made in port order, so an index into `ports` is also the port number: index 4
    // lies at GPIOA_BASE_NS + 4 * GPIO_PORT_STRIDE, which is port E.
    GpioRegs() {
        for (uint32_t port = 0; port < GPIO_PORT_COUNT; ++port)
            ports.push_back(std::make_unique<regmodel::Block>("GPIO", GPIOA_BASE_NS + port * GPIO_PORT_STRIDE,
                                                              GPIO_PORT_STRIDE));
    }
    void SetUp() override { regmodel::clear_violations(); }
    // A sequence that the models object to fails the test here, even when all register values came
    // out as expected.
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }

    uint32_t gpio(uint32_t port, size_t offset) { return ports[port]->raw(static_cast<uint32_t>(offset)); }
    // Cuts `width` bits out of a register, starting at `shift`; the width must stay below 32 for
    // the shift to be defined. With shift 10 and width 2 it gives bits 10 and 11, the mode of pin
    // 5.
    uint32_t field(uint32_t value, unsigned shift, unsigned width) { return (value >> shift) & ((1u << width) - 1u); }

    // Held by pointer so that each block keeps its address while the vector grows.
    std::vector<std::unique_ptr<regmodel::Block>> ports;
    ExtiModel exti;
    regmodel::Block pwr{"PWR", PWR_BASE_NS, 0x100};
};

// Used both as indexes into `ports` and as the port numbers expected in the EXTI line selection.
constexpr uint32_t kPortB = 1, kPortE = 4;
const GpioPin pe5 = {m47_vorn_hal_gpio_port_e, 1u << 5};
const GpioPin pb5 = {m47_vorn_hal_gpio_port_b, 1u << 5};

// Shared by the whole file, so a test that counts must set it to 0 first.
int calls = 0;
void count(void*) {
    ++calls;
}

TEST_F(GpioRegs, AnInterruptPinOwnsItsLineUntilItIsReconfigured) {
    vorn_sim_harness_run([&] {
        m47_vorn_hal_gpio_init(&pe5, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
        EXPECT_EQ(field(exti.reg(offsetof(EXTI_TypeDef, EXTICR) + 4), 8, 8), kPortE); // line 5
        EXPECT_EQ(exti.reg(offsetof(EXTI_TypeDef, FTSR1)), 1u << 5);
        EXPECT_EQ(exti.reg(offsetof(EXTI_TypeDef, RTSR1)), 0u);
        EXPECT_EQ(exti.reg(offsetof(EXTI_TypeDef, IMR1)), 1u << 5);
        // MODER has two bits per pin, so pin 5 starts at bit 10.
        EXPECT_EQ(field(gpio(kPortE, offsetof(GPIO_TypeDef, MODER)), 10, 2), GPIO_MODE_INPUT);

        // The same pin number on another port does not own the line: it stays armed.
        m47_vorn_hal_gpio_init_simple(&pb5, GpioModeOutputPushPull);
        EXPECT_EQ(exti.reg(offsetof(EXTI_TypeDef, IMR1)), 1u << 5);

        // A falling edge is left pending on purpose: the next set-up of the pin has to clear it as
        // well, or it would fire for the line's next owner.
        exti.reg(offsetof(EXTI_TypeDef, FPR1)) = 1u << 5;
        // PE5 does own the line, so making it an output must take back the mask, the edge
        // selection and the pending flag.
        m47_vorn_hal_gpio_init_simple(&pe5, GpioModeOutputPushPull);
        EXPECT_EQ(exti.reg(offsetof(EXTI_TypeDef, IMR1)), 0u);
        EXPECT_EQ(exti.reg(offsetof(EXTI_TypeDef, FTSR1)), 0u);
        EXPECT_EQ(exti.reg(offsetof(EXTI_TypeDef, FPR1)), 0u);
        EXPECT_EQ(field(gpio(kPortE, offsetof(GPIO_TypeDef, MODER)), 10, 2), GPIO_MODE_OUTPUT);
    });
}

TEST_F(GpioRegs, EachPendingEdgeCallsTheCallbackOnce) {
    vorn_sim_harness_run([&] {
        calls = 0;
        m47_vorn_hal_gpio_init_simple(&pe5, GpioModeInterruptRiseFall);
        m47_vorn_hal_gpio_add_int_callback(&pe5, count, nullptr);
        // Both edges are pending before a single handler call, so the callback has to run twice in
        // that one call.
        exti.reg(offsetof(EXTI_TypeDef, RPR1)) = 1u << 5;
        exti.reg(offsetof(EXTI_TypeDef, FPR1)) = 1u << 5;
        EXTI5_IRQHandler();
        EXPECT_EQ(calls, 2);
        // The handler must clear what it served: a flag left set would be counted again by the
        // second call below.
        EXPECT_EQ(exti.reg(offsetof(EXTI_TypeDef, RPR1)) | exti.reg(offsetof(EXTI_TypeDef, FPR1)), 0u);
        EXTI5_IRQHandler(); // nothing pending
        EXPECT_EQ(calls, 2);
    });
}

TEST_F(GpioRegs, AlternateFunctionOpenDrainWithItsPullKeptInLowPower) {
    vorn_sim_harness_run([&] {
        const GpioPin pb9 = {m47_vorn_hal_gpio_port_b, 1u << 9};
        m47_vorn_hal_gpio_init_ex(&pb9, GpioModeAltFunctionOpenDrain, GpioPullUp, GpioSpeedHigh, GpioAltFn4I2C1);
        // AFR is two words with four bits per pin, eight pins to a word. Pin 9 is in the second
        // word, at bit (9 - 8) * 4 = 4.
        EXPECT_EQ(field(gpio(kPortB, offsetof(GPIO_TypeDef, AFR) + 4), 4, 4), 4u); // AFRH, pin 9
        EXPECT_EQ(gpio(kPortB, offsetof(GPIO_TypeDef, AFR)), 0u);
        EXPECT_EQ(gpio(kPortB, offsetof(GPIO_TypeDef, OTYPER)), 1u << 9);
        EXPECT_EQ(field(gpio(kPortB, offsetof(GPIO_TypeDef, MODER)), 18, 2), GPIO_MODE_ALTERNATE);
        EXPECT_EQ(field(gpio(kPortB, offsetof(GPIO_TypeDef, OSPEEDR)), 18, 2), uint32_t{GpioSpeedHigh});
        EXPECT_EQ(field(gpio(kPortB, offsetof(GPIO_TypeDef, PUPDR)), 18, 2), GPIO_PULL_UP);
        // Each port has a pull-up and a pull-down word here, 8 bytes together. Port B is number 1,
        // so its pull-up word is at 8 and its pull-down word at 12.
        EXPECT_EQ(pwr.raw(offsetof(PWR_TypeDef, PUCR_PDCR) + 8), 1u << 9); // PUCRB
        EXPECT_EQ(pwr.raw(offsetof(PWR_TypeDef, PUCR_PDCR) + 12), 0u);     // PDCRB

        // Changing the pull must also clear the old bit, otherwise the pin would keep both pulls
        // requested in low power.
        m47_vorn_hal_gpio_init(&pb9, GpioModeInput, GpioPullDown, GpioSpeedLow);
        EXPECT_EQ(pwr.raw(offsetof(PWR_TypeDef, PUCR_PDCR) + 8), 0u);
        EXPECT_EQ(pwr.raw(offsetof(PWR_TypeDef, PUCR_PDCR) + 12), 1u << 9);
    });
}

TEST_F(GpioRegs, WritesGoThroughTheAtomicSetResetRegister) {
    vorn_sim_harness_run([&] {
        m47_vorn_hal_gpio_write(&pe5, true);
        EXPECT_EQ(gpio(kPortE, offsetof(GPIO_TypeDef, BSRR)), 1u << 5);
        m47_vorn_hal_gpio_write(&pe5, false);
        // The upper half of BSRR resets pins: pin 5 is reset by bit 16 + 5 = 21. The model keeps
        // the last word written, so equality also shows that no other pin was touched.
        EXPECT_EQ(gpio(kPortE, offsetof(GPIO_TypeDef, BSRR)), 1u << 21);
        // The input register is set by the test, since nothing drives the modelled pin.
        ports[kPortE]->raw(offsetof(GPIO_TypeDef, IDR)) = 1u << 5;
        EXPECT_TRUE(m47_vorn_hal_gpio_read(&pe5));
    });
}

TEST(GpioRegsDeathTest, MisuseIsAFailedCheck) {
    // A plain TEST has no fixture, so the same register blocks are gathered here and built anew
    // for each case.
    struct Models {
        std::vector<std::unique_ptr<regmodel::Block>> ports;
        ExtiModel exti;
        regmodel::Block pwr{"PWR", PWR_BASE_NS, 0x100};
        Models() {
            for (uint32_t port = 0; port < GPIO_PORT_COUNT; ++port)
                ports.push_back(std::make_unique<regmodel::Block>("GPIO", GPIOA_BASE_NS + port * GPIO_PORT_STRIDE,
                                                                  GPIO_PORT_STRIDE));
        }
    };
    // A second callback for pin number 5, on another port: the slots are per pin number.
    auto with_models = [](auto body) {
        // The models must exist before the body touches a register. They are built inside the
        // EXPECT_EXIT statement, so they belong to the process that is meant to exit.
        Models models;
        vorn_sim_harness_run(body);
    };
    EXPECT_EXIT(with_models([] {
                    m47_vorn_hal_gpio_add_int_callback(&pe5, count, nullptr);
                    m47_vorn_hal_gpio_add_int_callback(&pb5, count, nullptr);
                }),
                testing::ExitedWithCode(4), "");
    // Two pins at once, and an alternate-function mode without a function.
    EXPECT_EXIT(with_models([] {
                    // The mask 0x3 names pins 0 and 1, while a pin must have exactly one bit set.
                    const GpioPin two = {m47_vorn_hal_gpio_port_a, 0x3};
                    m47_vorn_hal_gpio_init_simple(&two, GpioModeInput);
                }),
                testing::ExitedWithCode(4), "");
    // This form of init takes no function number, so an alternate-function mode cannot be
    // completed through it.
    EXPECT_EXIT(with_models([] { m47_vorn_hal_gpio_init(&pe5, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow); }),
                testing::ExitedWithCode(4), "");
}

} // namespace
