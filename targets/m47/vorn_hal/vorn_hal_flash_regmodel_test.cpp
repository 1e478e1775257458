// The flash driver's register sequences against the flash controller model.

#include <cstring>
#include <vector>

#include <flash_regmodel.h>
#include <gtest/gtest.h>
#include <test_board.h>
#include <stm32u5_flash.h>
#include <vorn_hal/vorn_hal_flash.h>

namespace {

using regmodel::FlashRegModel;

// Runs the flash driver in the simulation harness with a FlashRegModel behind the flash registers,
// then reads the model back: array contents, erase and programming counters, lock state and option
// bytes. Each test builds its model before the driver runs. Refused accesses go into a violation
// text kept outside the models, which the fixture empties before a test and expects empty after
// it. The two tests of fatal errors run in a child process, and the last test writes the registers
// directly instead of going through the driver.
constexpr uint32_t kPage = VORN_HAL_FLASH_PAGE_SIZE;

// The step of 7 makes neighbouring bytes differ, and 128 bytes further on the value is off by
// 0x80, so data shifted or swapped between bursts shows up in the comparison. The sequence wraps
// modulo 256: seed 0x11 gives 0x11, 0x18, 0x1F and so on.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

class FlashRegs : public ::testing::Test {
protected:
    void SetUp() override { regmodel::clear_violations(); }
    // Makes every test fail on a violation it did not clear itself, even when its own expectations
    // hold.
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }
};

// The expected counts follow from a burst of 128 bytes and a quad-word of 16. A length of 3616 is
// 28 bursts (3584 bytes) plus 2 quad-words for the remaining 32, and 100 bytes need 7 quad-words,
// the last one only partly filled.
struct ProgramCase {
    uint16_t length;
    uint64_t bursts;
    uint64_t quad_words;
};

TEST_F(FlashRegs, PageProgrammedThroughTheRegistersLandsInTheArray) {
    const ProgramCase cases[] = {{128, 1, 0}, {1, 0, 1}, {100, 0, 7}, {3616, 28, 2}, {8192, 64, 0}};
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.length);
        FlashRegModel flash;
        const uint8_t page = 3;
        // Old contents, so the erase before programming has something to do.
        std::vector<uint8_t> old = pattern(kPage, 0x5A);
        // Goes straight to the medium, past the registers, and counts as one quad-word there. That
        // is the extra 1 in the quad-word expectation below.
        ASSERT_TRUE(flash.medium().program(FLASH_MEMORY_BASE + page * kPage, old.data(), 16));
        std::vector<uint8_t> data = pattern(c.length, 0x11);
        vorn_sim_harness_run([&] { m47_vorn_hal_flash_program_page(page, data.data(), c.length); });

        const uint8_t* at = flash.medium().data() + page * kPage;
        EXPECT_EQ(memcmp(at, data.data(), c.length), 0);
        // Covers the padding of the last quad-word as well as the untouched rest of the page. For
        // 100 bytes the driver programs 112, so bytes 100 to 111 must have been written as 0xFF.
        for (uint32_t i = c.length; i < kPage; ++i)
            ASSERT_EQ(at[i], 0xFF) << "byte " << i;
        EXPECT_EQ(flash.medium().counters().bursts, c.bursts);
        EXPECT_EQ(flash.medium().counters().quad_words, c.quad_words + 1);  // the old contents
        EXPECT_EQ(flash.medium().page_erase_count(page), 1u);
        // Together with the count for the page itself, a total of one shows that no other page was
        // erased.
        EXPECT_EQ(flash.medium().counters().page_erases, 1u);
        EXPECT_TRUE(flash.locked());
        EXPECT_EQ(flash.icache_invalidations(), 1u);
    }
}

TEST_F(FlashRegs, PagesOfTheSecondBankAreErasedThroughBankSelection) {
    // 2048 KiB of 8 KiB pages is 256 pages, 128 in each bank, so page 130 is page 2 of the second
    // bank. Without bank selection the erase would hit page 2 of the first bank, and the count for
    // page 130 would stay 0.
    FlashRegModel flash(2048);
    vorn_sim_harness_run([] {
        EXPECT_EQ(m47_vorn_hal_flash_get_free_end_address(), 0x08200000u);
        m47_vorn_hal_flash_erase(130);  // bank 2, page 2
        m47_vorn_hal_flash_erase(127);  // bank 1, last page
    });
    EXPECT_EQ(flash.medium().page_erase_count(130), 1u);
    EXPECT_EQ(flash.medium().page_erase_count(127), 1u);
    EXPECT_EQ(flash.medium().counters().page_erases, 2u);
}

TEST_F(FlashRegs, GeometryFollowsTheFlashSizeRegister) {
    struct Case {
        uint16_t size_register;
        uintptr_t address;
        int16_t page;
        uintptr_t end;
    };
    // The end address is exclusive: 0x083FFFFF is still page 511, while 0x08400000 gives -1, as
    // does the address just below the flash. A size register reading 0xFFFF counts as 4096 KiB,
    // and with 2048 KiB the address 0x08200000 is already outside.
    const Case cases[] = {
        {4096, 0x07FFFFFF, -1, 0x08400000}, {4096, 0x08400000, -1, 0x08400000},
        {4096, 0x08000000, 0, 0x08400000},  {4096, 0x08001FFF, 0, 0x08400000},
        {4096, 0x08002000, 1, 0x08400000},  {0xFFFF, 0x083FFFFF, 511, 0x08400000},
        {2048, 0x08200000, -1, 0x08200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.size_register << " " << c.address);
        FlashRegModel flash(c.size_register);
        vorn_sim_harness_run([&] {
            EXPECT_EQ(m47_vorn_hal_flash_get_page_number(c.address), c.page);
            EXPECT_EQ(m47_vorn_hal_flash_get_free_end_address(), c.end);
        });
    }
}

// Init has to write the option bytes only when the bit is set. The first model starts with it set
// and expects one reload, the second starts with it clear and expects none.
TEST_F(FlashRegs, PullUpOptionIsClearedAndReloaded) {
    FlashRegModel flash(4096, FlashRegModel::kDefaultOptr | FLASH_OPTR_PA15_PUPEN);
    vorn_sim_harness_run([] { m47_vorn_hal_flash_init(); });
    EXPECT_EQ(flash.programmed_optr(), FlashRegModel::kDefaultOptr & ~FLASH_OPTR_PA15_PUPEN);
    EXPECT_EQ(flash.option_reloads(), 1u);
    EXPECT_TRUE(flash.locked());

    FlashRegModel clean(4096, FlashRegModel::kDefaultOptr & ~FLASH_OPTR_PA15_PUPEN);
    vorn_sim_harness_run([] { m47_vorn_hal_flash_init(); });
    EXPECT_EQ(clean.option_reloads(), 0u);
}

TEST_F(FlashRegs, OtpBlocksAndFlashAreReadThroughTheirAddresses) {
    FlashRegModel flash;
    const uint8_t header[4] = {0x13, 0x37, 2, 1};
    // Offset 0x80 is where block 2 begins, so the third header byte, the 2, is what the read at
    // block2 + 2 must return.
    flash.write_otp(0x80, header, sizeof(header));
    vorn_sim_harness_run([] {
        uintptr_t block2 = m47_vorn_hal_flash_otp_get_block_address(2);
        EXPECT_EQ(block2, 0x0BFA0080u);
        EXPECT_EQ(m47_vorn_hal_flash_get_data_pointer(0x08000000)[0], 0xFF);
        const uint8_t value = 0x42;
        // The pointer read before this call sees the erased value 0xFF and the one after it sees
        // 0x42, so reads through the returned pointer follow what was programmed.
        m47_vorn_hal_flash_program_page(0, &value, 1);
        EXPECT_EQ(*m47_vorn_hal_flash_get_data_pointer(0x08000000), 0x42);
        EXPECT_EQ(stm32u5_memory(block2 + 2)[0], 2);
    });
}

TEST_F(FlashRegs, ProgrammingWithoutEraseIsReportedAndFatal) {
    // The statement runs in a child process, so the violation and the exit stay out of this
    // process and TearDown still finds an empty text. The (.|\n)* in the pattern lets the model's
    // report and the driver's error stand on different lines of the output.
    EXPECT_EXIT(
        {
            FlashRegModel flash;
            vorn_sim_harness_run([] {
                const uint8_t data[16] = {1, 2, 3};
                m47_vorn_hal_flash_program_page(1, data, sizeof(data));
                // The same quad-word again, without the erase in front.
                m47_vorn_hal_flash_unlock();
                // The unlock in front of this is needed because programming a page leaves the
                // controller locked. Without it the lock violation would be reported instead of
                // the missing erase.
                uint16_t done = 0;
                m47_vorn_hal_flash_program_quad_word_remainder(0x08002000, &done, data,
                                                               sizeof(data));
            });
        },
        ::testing::ExitedWithCode(4),
        "FLASH NSSR: PROGERR: 0x08002000 programmed without erase \\(step: quad-word programming "
        "at "
        "0x08002000\\)(.|\n)*error: QW write");
}

TEST_F(FlashRegs, WritingWhileLockedIsReportedAndFatal) {
    EXPECT_EXIT(
        {
            FlashRegModel flash;
            vorn_sim_harness_run([] {
                const uint8_t data[16] = {1};
                uint16_t done = 0;
                // No unlock comes before this call, so the very first write to the control
                // register is refused.
                m47_vorn_hal_flash_program_quad_word_remainder(0x08004000, &done, data,
                                                               sizeof(data));
            });
        },
        ::testing::ExitedWithCode(4), "FLASH NSCR: written while locked(.|\n)*error: QW write");
}

// Sequences the controller refuses, written straight at the registers.
TEST_F(FlashRegs, ForbiddenSequencesAreNamedWithRegisterAndStep) {
    struct Case {
        const char* name;
        // A plain function pointer, so the sequences must be lambdas without captures and get the
        // registers as their argument.
        void (*sequence)(FLASH_TypeDef* flash);
        const char* expected;
    };
    const Case cases[] = {
        {"locked control register", [](FLASH_TypeDef* f) { f->NSCR = FLASH_NSCR_PER; },
         "FLASH NSCR: written while locked (0x00000002) (step: idle)"},
        {"wrong key", [](FLASH_TypeDef* f) { f->NSKEYR = FLASH_KEY2; },
         "FLASH NSKEYR: wrong key sequence (0xcdef89ab) (step: idle)"},
        {"erase started while busy",
         [](FLASH_TypeDef* f) {
             f->NSKEYR = FLASH_KEY1;
             f->NSKEYR = FLASH_KEY2;
             f->NSCR = FLASH_NSCR_PER | (5u << FLASH_NSCR_PNB_Pos);
             f->NSCR = FLASH_NSCR_PER | (5u << FLASH_NSCR_PNB_Pos) | FLASH_NSCR_STRT;
             // The message shows the refused value, not the running operation: 0x2 for PER, 6 << 3
             // = 0x30 for the page and 0x10000 for STRT make 0x00010032. The step still names page
             // 5, whose erase is under way.
             f->NSCR = FLASH_NSCR_PER | (6u << FLASH_NSCR_PNB_Pos) | FLASH_NSCR_STRT;
         },
         "FLASH NSCR: written while busy (0x00010032) (step: page erase, bank 1 page 5)"},
        {"options while locked",
         [](FLASH_TypeDef* f) {
             f->NSKEYR = FLASH_KEY1;
             f->NSKEYR = FLASH_KEY2;
             // The two keys above open only the control register. The option bytes have a lock of
             // their own, which is still closed here.
             f->OPTR = 0;
         },
         "FLASH OPTR: written while the option bytes are locked (step: unlocked)"},
        {"misaligned quad-word",
         [](FLASH_TypeDef* f) {
             f->NSKEYR = FLASH_KEY1;
             f->NSKEYR = FLASH_KEY2;
             f->NSCR = FLASH_NSCR_PG;
             stm32u5_store64(0x08000008, 0);
         },
         "FLASH NSSR: programming starts at 0x08000008, not on a 16-byte boundary (step: "
         "unlocked)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model per case starts locked and idle again, which the expected step names depend
        // on.
        FlashRegModel flash;
        vorn_sim_harness_run([&] { c.sequence(stm32u5_flash()); });
        EXPECT_EQ(regmodel::violations_text(), std::string(c.expected) + "\n");
        // These violations are expected, so they are removed before the next case compares the
        // text and before TearDown checks it.
        regmodel::clear_violations();
    }
}

}  // namespace
