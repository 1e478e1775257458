// The interrupt registry against a model of the interrupt controller: priorities, enable
// and pending bits of the right line, and the vector table's entries calling the slots.

#include <gpdma_regmodel.h>
#include <gtest/gtest.h>
#include <regmodel.h>
#include <test_board.h>
#include <stm32u5_core.h>
#include <stm32u5_gpdma.h>
#include <vorn_hal/vorn_hal_interrupt.h>

// Handlers are installed through the interrupt registry, and the vector-table functions are then
// called directly, as the processor would call them. A modelled interrupt controller holds the
// enable, pending and priority state, and the tests read it back to see what the registry did to
// the line. The registry's slots are not part of a fixture, so a test empties what it filled
// before it ends. Misuse is checked in death tests, where the failing program runs in a child
// process.
extern "C" void USART2_IRQHandler(void);
extern "C" void UCPD1_IRQHandler(void);
extern "C" void GPDMA1_Channel4_IRQHandler(void);

namespace {

// In the controller's 32-bit words, 62 is bit 30 of word 1 and 106 is bit 10 of word 3, so the two
// lines share neither a word nor a bit position.
constexpr uint32_t kUsart2Irq = 62, kUcpd1Irq = 106;

class NvicModel : public regmodel::Block {
public:
    NvicModel() : Block("NVIC", NVIC_BASE, sizeof(NVIC_Type)) {}
    // Set-enable and clear-enable, set-pending and clear-pending act on one shared state.
    void write(uint32_t offset, uint32_t value) override {
        uint32_t bank = (offset % 0x80) / 4;
        // The comparisons run in ascending address order, so each branch needs just the start of
        // the following group as its upper bound.
        if (offset < offsetof(NVIC_Type, ICER))
            enabled[bank] |= value;
        else if (offset < offsetof(NVIC_Type, ISPR))
            enabled[bank] &= ~value;
        else if (offset < offsetof(NVIC_Type, ICPR))
            pending[bank] |= value;
        else if (offset < offsetof(NVIC_Type, IABR))
            pending[bank] &= ~value;
        else
            raw(offset) = value;
    }
    // The set and clear registers of a pair read back the same state, as on the real controller.
    // Priorities and the rest come from the raw block.
    uint32_t read(uint32_t offset) override {
        if (offset < offsetof(NVIC_Type, ISPR)) return enabled[(offset % 0x80) / 4];
        if (offset < offsetof(NVIC_Type, IABR)) return pending[(offset % 0x80) / 4];
        return raw(offset);
    }
    bool is_enabled(uint32_t irq) const { return enabled[irq / 32] & (1u << (irq % 32)); }
    bool is_pending(uint32_t irq) const { return pending[irq / 32] & (1u << (irq % 32)); }
    uint32_t priority_byte(uint32_t irq) { return (raw(offsetof(NVIC_Type, IPR) + irq / 4 * 4) >> (irq % 4 * 8)) & 0xFF; }
    // Changes the state without a register write, standing in for a peripheral that raised its
    // line.
    void set_pending(uint32_t irq) { pending[irq / 32] |= 1u << (irq % 32); }

private:
    uint32_t enabled[16] = {};
    uint32_t pending[16] = {};
};

int calls = 0;
void* last_context = nullptr;
// Keeps the context it was given, so a test can tell which registration the call came from.
void isr(void* context) {
    ++calls;
    last_context = context;
}

class InterruptRegs : public ::testing::Test {
protected:
    // The list of violations outlives a single test, so it is emptied first; whatever TearDown
    // finds then belongs to this test.
    void SetUp() override { regmodel::clear_violations(); }
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }
    // A member, so every test starts with a new controller that has nothing enabled or pending.
    NvicModel nvic;
};

TEST_F(InterruptRegs, BeforeTheSchedulerAtFourAfterItAtTen) {
    // Not yet running: the kernel-independent top priority, 10 - 6.
    m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, isr, nullptr);
    EXPECT_EQ(m47_vorn_hal_interrupt_get_processor_priority(VornHalInterruptIdUsart2), 4u);
    // The device implements the upper four bits of a priority byte, so level 4 is stored as 0x40.
    EXPECT_EQ(nvic.priority_byte(kUsart2Irq), 4u << 4);
    vorn_sim_harness_run([&] {
        m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdUcpd1, isr, nullptr);
        EXPECT_EQ(m47_vorn_hal_interrupt_get_processor_priority(VornHalInterruptIdUcpd1), 10u);
        EXPECT_EQ(nvic.priority_byte(kUcpd1Irq), 10u << 4);
        m47_vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdSdMmc1, VornHalInterruptPriorityHighest, isr, nullptr);
        // The highest priority lies three levels above the normal 10, and lower numbers are more
        // urgent: 10 - 3 = 7.
        EXPECT_EQ(nvic.priority_byte(78), 7u << 4);
        // Slots left occupied would make a later registration for the same identifier a failed
        // check.
        for (VornHalInterruptId id : {VornHalInterruptIdUcpd1, VornHalInterruptIdSdMmc1})
            m47_vorn_hal_interrupt_set_isr(id, nullptr, nullptr);
    });
    EXPECT_TRUE(nvic.is_enabled(kUsart2Irq));
    m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, nullptr, nullptr);
}

TEST_F(InterruptRegs, RemovingDisablesAndClearsTheLineAndTheSlotCanBeTakenAgain) {
    vorn_sim_harness_run([&] {
        int first = 0, second = 0;
        calls = 0;
        nvic.set_pending(kUsart2Irq); // left over from before: not taken as this handler's
        m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, isr, &first);
        EXPECT_FALSE(nvic.is_pending(kUsart2Irq));
        USART2_IRQHandler();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(last_context, &first);

        // Pending again while the handler is still installed, so that removal has something to
        // clear.
        nvic.set_pending(kUsart2Irq);
        m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, nullptr, nullptr);
        EXPECT_FALSE(nvic.is_enabled(kUsart2Irq));
        EXPECT_FALSE(nvic.is_pending(kUsart2Irq));
        EXPECT_EQ(m47_vorn_hal_interrupt_get_processor_priority(VornHalInterruptIdUsart2), 0u);

        // A different context shows that the slot took the new registration and kept nothing of
        // the first.
        m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, isr, &second);
        USART2_IRQHandler();
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(last_context, &second);
        EXPECT_FALSE(nvic.is_enabled(kUcpd1Irq)); // nothing else touched
        m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, nullptr, nullptr);
    });
}

TEST_F(InterruptRegs, AGpdmaChannelsFlagsAreClearedBeforeItsHandlerRuns) {
    regmodel::GpdmaRegModel dma;
    // The handler is a plain function pointer, so its lambda cannot capture; it reaches the model
    // and the result through statics.
    static regmodel::GpdmaRegModel* model = nullptr;
    static uint32_t seen = 0;
    model = &dma;
    // A start value that the final comparison rejects, so a handler that did not run fails the
    // test.
    seen = 0xFFFFFFFFu;
    vorn_sim_harness_run([&] {
        // Sets the transfer-complete flag directly in the model, as if channel 4 had just finished
        // a transfer.
        dma.raw(GPDMA_CHANNEL_OFFSET(4) + offsetof(GPDMA_Channel_TypeDef, CSR)) = GPDMA_CSR_TCF;
        m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdGpdma1Ch4,
                                       [](void*) { seen = model->reg(4, offsetof(GPDMA_Channel_TypeDef, CSR)); },
                                       nullptr);
        GPDMA1_Channel4_IRQHandler();
        m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdGpdma1Ch4, nullptr, nullptr);
    });
    // Only the idle flag (the channel is off) is left: the line would not fire again.
    EXPECT_EQ(seen, GPDMA_CSR_IDLEF);
}

TEST(InterruptRegsDeathTest, MisuseIsAFailedCheck) {
    // There is no fixture here, so the model is built inside the statement that the child process
    // runs. It has to exist before the body touches a register.
    auto with_nvic = [](auto body) {
        NvicModel nvic;
        vorn_sim_harness_run(body);
    };
    // A second handler for an occupied slot.
    EXPECT_EXIT(with_nvic([] {
                    // The first registration succeeds; the second meets an occupied slot, even
                    // though the handler is the same.
                    m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, isr, nullptr);
                    m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, isr, nullptr);
                }),
                testing::ExitedWithCode(4), "");
    // A priority outside -3..3 and not 6; an identifier past the table.
    EXPECT_EXIT(with_nvic([] {
                    // 4 is the first value above the range, so this tests its upper edge.
                    m47_vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUsart2, static_cast<VornHalInterruptPriority>(4),
                                                      isr, nullptr);
                }),
                testing::ExitedWithCode(4), "");
    EXPECT_EXIT(with_nvic([] { m47_vorn_hal_interrupt_set_isr(VornHalInterruptIdMax, isr, nullptr); }),
                testing::ExitedWithCode(4), "");
    // An interrupt whose slot is empty.
    EXPECT_EXIT(with_nvic([] { UCPD1_IRQHandler(); }), testing::ExitedWithCode(4), "");
}

} // namespace
