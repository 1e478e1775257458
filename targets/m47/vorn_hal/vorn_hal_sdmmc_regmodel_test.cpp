// The SD/MMC host driver's register sequences against the SDMMC model, with a card image
// behind it.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <test_models.h>
#include <gtest/gtest.h>
#include <sdmmc_regmodel.h>
#include <stm32u5_sdmmc.h>
#include <vorn_hal/vorn_hal_clock.h>
#include <vorn_hal/vorn_hal_sdmmc.h>

namespace {

using regmodel::SdmmcRegModel;
using Kind = SdmmcRegModel::Kind;

// Runs the SD/MMC driver against a register model of the controller whose card is backed by a
// temporary image file. The fixture creates a patterned image, attaches it to the card model and
// requires at teardown that no forbidden register sequence was recorded. Tests build a register
// model for one kind of card, run the driver inside the simulation harness, and compare returned
// data with the file and the recorded commands or log text with what the driver should have
// produced. The register model has to exist before the harness runs, because bring-up already
// talks to it.
constexpr uint32_t kBlocks = 4096;  // a 2 MiB card
constexpr size_t kTimeout = 1000;

class SdmmcRegs : public ::testing::Test {
protected:
    // Recorded violations outlive a single test, so they are cleared before anything runs.
    void SetUp() override {
        regmodel::clear_violations();
        char name[] = "/tmp/sdmmc_regmodel_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path_ = name;
        image_.resize(kBlocks * 512);
        // The block number is mixed into the pattern because i alone repeats every 256 bytes and
        // would make all blocks equal. Block 0 starts with 0 and block 1 with 31, so a read from
        // the wrong block shows.
        for (size_t i = 0; i < image_.size(); ++i)
            image_[i] = static_cast<uint8_t>((i / 512) * 31 + i);
        ASSERT_EQ(write(fd, image_.data(), image_.size()), static_cast<ssize_t>(image_.size()));
        close(fd);
        ASSERT_TRUE(card_.attach(path_));
    }
    // The violation check covers every test of the fixture; one that provokes violations on
    // purpose has to clear them itself.
    void TearDown() override {
        card_.detach();
        unlink(path_.c_str());
        EXPECT_EQ(regmodel::violations_text(), "");
    }

    // Brings the card up on a fresh board, then runs `body`.
    // `have_rtos`: completion through an event flag instead of the polled word.
    template <typename Body>
    void with_card(Body body, bool have_rtos = false) {
        // A failed ASSERT inside the lambda leaves only the lambda: `body` is skipped, but the
        // test's statements after with_card still run.
        vorn_sim_harness_run([&] {
            m47_vorn_hal_sdmmc_init(have_rtos);
            ASSERT_EQ(m47_vorn_hal_sdmmc_init_card(), VornHalSdErrorNone);
            body();
        });
    }

    // Reads the file again rather than `image_`, so it also shows what the driver has written
    // through the card model.
    std::vector<uint8_t> image_block(uint32_t block, uint32_t count = 1) {
        std::vector<uint8_t> data(count * 512);
        FILE* f = fopen(path_.c_str(), "rb");
        fseek(f, static_cast<long>(block) * 512, SEEK_SET);
        EXPECT_EQ(fread(data.data(), 1, data.size(), f), data.size());
        fclose(f);
        return data;
    }

    // Counts commands that start with `prefix`. The trailing space in prefixes such as "CMD1 "
    // keeps CMD12 and CMD17 out, and anchoring at the start keeps "CMD6" from matching "ACMD6".
    static size_t count_of(const std::vector<std::string>& commands, const std::string& prefix) {
        size_t n = 0;
        for (const std::string& c : commands)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }

    std::string path_;
    std::vector<uint8_t> image_;
    sim::CardModel card_;
};

TEST_F(SdmmcRegs, CardsComeUpOnFourBitsAndReadTheImagesBlocks) {
    struct Case {
        Kind kind;
        bool refuse_high_speed;
        VornHalSdType type;
        VornHalSdVersion version;
        VornHalSdSpeed speed;
        uint32_t clock_divider;    // of the 48 MHz kernel clock: 0 undivided, n: / 2n
        const char* read_command;  // block 7: block number or byte address
        const char* oem;
        const char* bus_width_command;
    };
    // The divider column follows the driver's clock requests: 50 or 52 MHz leaves the 48 MHz
    // undivided (0), and 25 MHz gives 1, which is 24 MHz. Block 7 is addressed as 7 on
    // high-capacity cards and as 7 * 512 = 0xe00 on the standard one.
    const Case cases[] = {
        {Kind::EmmcHighCapacity, false, VornHalSdTypeMMCHighCapacity, VornHalSdVersion2,
         VornHalSdSpeedHigh, 0, "CMD17 0x00000007", "V", "CMD6 0x03b70100"},
        {Kind::SdV2HighCapacity, false, VornHalSdTypeHCXC, VornHalSdVersion2, VornHalSdSpeedHigh, 0,
         "CMD17 0x00000007", "VS", "ACMD6 0x00000002"},
        {Kind::SdV2HighCapacity, true, VornHalSdTypeHCXC, VornHalSdVersion2, VornHalSdSpeedNormal,
         1, "CMD17 0x00000007", "VS", "ACMD6 0x00000002"},
        {Kind::SdV1StandardCapacity, false, VornHalSdTypeSC, VornHalSdVersion1,
         VornHalSdSpeedNormal, 1, "CMD17 0x00000e00", "VS", "ACMD6 0x00000002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read_command);
        SdmmcRegModel model(card_, c.kind);
        // Makes the card decline the function switch, so a high-capacity card has to end up at
        // normal speed with the slower clock.
        if (c.refuse_high_speed)
            model.refuse_high_speed();
        with_card([&] {
            VornHalSdInfo info{};
            ASSERT_EQ(m47_vorn_hal_sdmmc_get_card_info(&info), VornHalSdErrorNone);
            EXPECT_EQ(info.logical_block_count, kBlocks);
            EXPECT_EQ(info.logical_block_size, 512u);
            EXPECT_EQ(info.type, c.type);
            EXPECT_EQ(info.version, c.version);
            EXPECT_EQ(info.speed, c.speed);
            EXPECT_EQ(model.raw(offsetof(SDMMC_TypeDef, CLKCR)) & SDMMC_CLKCR_CLKDIV,
                      c.clock_divider);
            EXPECT_STREQ(info.product_name, "SIMSD");
            EXPECT_STREQ(info.oem_id, c.oem);
            EXPECT_EQ(info.product_serial_number, 0x5D0C0A7Du);
            EXPECT_EQ(info.manufacturing_year, 2024);
            EXPECT_EQ(info.manufacturing_month, 6);
            EXPECT_EQ(model.raw(offsetof(SDMMC_TypeDef, CLKCR)) & SDMMC_CLKCR_WIDBUS,
                      SDMMC_CLKCR_WIDBUS_4);
            alignas(4) uint8_t block[512];
            ASSERT_EQ(m47_vorn_hal_sdmmc_read_blocks(block, 7, 1, kTimeout), VornHalSdErrorNone);
            EXPECT_EQ(std::vector<uint8_t>(block, block + 512), image_block(7));
        });
        EXPECT_EQ(count_of(model.commands(), c.read_command), 1u);
        EXPECT_GE(count_of(model.commands(), "CMD1 "), 1u);  // the MMC attempt comes first
        EXPECT_EQ(count_of(model.commands(), c.bus_width_command), 1u);
        // ACMD41 belongs to the SD sequence, so it must be absent when the MMC attempt succeeded
        // and present otherwise.
        EXPECT_EQ(count_of(model.commands(), "ACMD41 ") > 0, c.kind != Kind::EmmcHighCapacity);
    }
}

TEST_F(SdmmcRegs, AnEmmcOfferingDualDataRateIsSwitchedToItFirst) {
    SdmmcRegModel model(card_, Kind::EmmcHighCapacity);
    model.offer_ddr();
    alignas(4) uint8_t block[512];
    with_card([&] {
        // Checked inside the harness run, while the card is up, to show that the host side
        // followed the device.
        EXPECT_TRUE(model.raw(offsetof(SDMMC_TypeDef, CLKCR)) & SDMMC_CLKCR_DDR);
        ASSERT_EQ(m47_vorn_hal_sdmmc_read_blocks(block, 1, 1, kTimeout), VornHalSdErrorNone);
    });
    EXPECT_EQ(std::vector<uint8_t>(block, block + 512), image_block(1));
    // This argument selects four bits at dual data rate; it comes in addition to the plain 4-bit
    // setting 0x03b70100.
    EXPECT_EQ(count_of(model.commands(), "CMD6 0x03b70500"), 1u);
}

TEST_F(SdmmcRegs, MultipleBlocksAreWrittenAndReadInOneCommandEach) {
    for (bool have_rtos : {false, true}) {
        SCOPED_TRACE(have_rtos);
        card_.reset_counters();
        SdmmcRegModel model(card_, Kind::SdV2HighCapacity);
        std::vector<uint8_t> data(5 * 512);
        // Adding `have_rtos` makes the two rounds write different data, so the second cannot pass
        // on blocks left by the first.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 13 + 5 + have_rtos);
        std::vector<uint8_t> back(data.size());
        with_card(
            [&] {
                ASSERT_EQ(m47_vorn_hal_sdmmc_write_blocks(data.data(), 100, 5, kTimeout),
                          VornHalSdErrorNone);
                // The read starts one block before the written range, so it spans 99..103 while
                // the write covered 100..104. Blocks 1 to 4 of `back` therefore have to equal
                // blocks 0 to 3 of `data`, which catches an address that is off by one.
                ASSERT_EQ(m47_vorn_hal_sdmmc_read_blocks(back.data(), 99, 5, kTimeout),
                          VornHalSdErrorNone);
            },
            have_rtos);
        EXPECT_EQ(image_block(100, 5), data);
        EXPECT_EQ(std::vector<uint8_t>(back.begin() + 512, back.end()),
                  std::vector<uint8_t>(data.begin(), data.end() - 512));
        // 0x64 is block 100 and 0x63 is block 99. One command each, plus one CMD12 per transfer
        // below, shows that the five blocks were not split.
        EXPECT_EQ(count_of(model.commands(), "CMD25 0x00000064"), 1u);
        EXPECT_EQ(count_of(model.commands(), "CMD18 0x00000063"), 1u);
        EXPECT_EQ(count_of(model.commands(), "CMD12 "), 2u);
        EXPECT_EQ(card_.counters().blocks_written, 5u);
    }
}

TEST_F(SdmmcRegs, AnUnalignedBufferGoesThroughTheBounceBufferBlockByBlock) {
    SdmmcRegModel model(card_, Kind::SdV2HighCapacity);
    // The extra byte leaves room to start at offset 1, which gives an address that is not a
    // multiple of four.
    std::vector<uint8_t> storage(3 * 512 + 1);
    uint8_t* odd = storage.data() + 1;
    with_card([&] {
        ASSERT_EQ(m47_vorn_hal_sdmmc_read_blocks(odd, 10, 3, kTimeout), VornHalSdErrorNone);
    });
    EXPECT_EQ(std::vector<uint8_t>(odd, odd + 3 * 512), image_block(10, 3));
    // Three single-block reads and no multiple-block one: the sign that each block went through
    // the bounce buffer.
    EXPECT_EQ(count_of(model.commands(), "CMD17 "), 3u);
    EXPECT_EQ(count_of(model.commands(), "CMD18 "), 0u);
}

TEST_F(SdmmcRegs, FailuresAnswerTheirCodesAndTakeTheCardDown) {
    SdmmcRegModel model(card_, Kind::SdV2HighCapacity);
    alignas(4) uint8_t block[512];
    with_card([&] {
        size_t before = model.commands().size();
        // Block 4095 exists but a second one does not. Such a request is refused before any
        // command is sent and leaves the card alive.
        EXPECT_EQ(m47_vorn_hal_sdmmc_read_blocks(block, kBlocks - 1, 2, kTimeout),
                  VornHalSdErrorParam);
        EXPECT_EQ(model.commands().size(), before);  // the card was not touched
        EXPECT_TRUE(m47_vorn_hal_sd_alive());
        card_.fail_read_at(20);
        // A data CRC failure, in contrast, takes the card down, so the info request below is
        // refused.
        EXPECT_EQ(m47_vorn_hal_sdmmc_read_blocks(block, 20, 1, kTimeout),
                  VornHalSdErrorDataCrcFail);
        EXPECT_FALSE(m47_vorn_hal_sd_alive());
        VornHalSdInfo info;
        EXPECT_EQ(m47_vorn_hal_sdmmc_get_card_info(&info), VornHalSdErrorCardAbsent);
    });
    // Status bit 0x00000002 is the data CRC failure, and 0x14 is block 20.
    EXPECT_NE(
        vorn_sim_harness_log().find("DMA operation error 0x00000002 for 1 blocks at 0x00000014"),
        std::string::npos);
}

TEST_F(SdmmcRegs, ATransferThatNeverEndsTimesOut) {
    SdmmcRegModel model(card_, Kind::SdV2HighCapacity);
    alignas(4) uint8_t block[512];
    with_card([&] {
        // Stalling starts after bring-up, which itself depends on data reads for the SD status,
        // SCR and function switch.
        model.stall_data();
        // The last argument is a limit of 20 ms, short enough to keep the test quick.
        EXPECT_EQ(m47_vorn_hal_sdmmc_read_blocks(block, 3, 1, 20), VornHalSdErrorTimeout);
        EXPECT_FALSE(m47_vorn_hal_sd_alive());
    });
    EXPECT_NE(vorn_sim_harness_log().find("DMA operation timeout for 1 blocks at 0x00000003"),
              std::string::npos);
}

TEST_F(SdmmcRegs, ALockedCardIsRefused) {
    SdmmcRegModel model(card_, Kind::SdV2HighCapacity);
    model.lock_card();
    // Uses the harness directly, because with_card asserts that bring-up succeeds.
    vorn_sim_harness_run([&] {
        m47_vorn_hal_sdmmc_init(false);
        EXPECT_EQ(m47_vorn_hal_sdmmc_init_card(), VornHalSdErrorLockUnlockFailed);
        EXPECT_FALSE(m47_vorn_hal_sd_alive());
    });
    EXPECT_NE(vorn_sim_harness_log().find("SD Card unlock failed"), std::string::npos);
}

TEST_F(SdmmcRegs, ForbiddenSequencesAreNamed) {
    SdmmcRegModel model(card_, Kind::SdV2HighCapacity);
    alignas(4) uint8_t block[512];
    with_card([&] {
        // A transfer left running, and a second one started over it.
        model.stall_data();
        // Drives the registers by hand, since the driver itself does not start a transfer over a
        // running one.
        SDMMC_TypeDef* s = stm32u5_sdmmc1();
        s->DLENR = 512;
        s->DCTRL = (9u << SDMMC_DCTRL_DBLOCKSIZE_Pos) | SDMMC_DCTRL_DTDIR;
        s->IDMABASER = stm32u5_dma_address(block);
        s->IDMACTRLR = SDMMC_IDMACTRLR_IDMAEN;
        s->ARGR = 3;
        s->CMDR = 17 | SDMMC_CMDR_CMDTRANS | (SDMMC_RESPONSE_SHORT << SDMMC_CMDR_WAITRESP_Pos) |
                  SDMMC_CMDR_CPSMEN;
        // The first violation: the length changes while the stalled CMD17 is still open. The CMD18
        // below is the second, and its recorded argument is still the 3 written to ARGR above.
        s->DLENR = 1024;
        s->CMDR = 18 | SDMMC_CMDR_CMDTRANS | (SDMMC_RESPONSE_SHORT << SDMMC_CMDR_WAITRESP_Pos) |
                  SDMMC_CMDR_CPSMEN;
    });
    EXPECT_EQ(
        regmodel::violations_text(),
        "SDMMC1 DLENR: written while a data transfer is in progress (step: CMD17 0x00000003)\n"
        "SDMMC1 CMDR: data command while a transfer is in progress (step: CMD18 0x00000003)\n");
    // The violations were expected here; left in place they would fail the check in TearDown.
    regmodel::clear_violations();
}

}  // namespace
