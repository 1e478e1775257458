// The persistent record in backup SRAM, against models of the backup SRAM and of the clock,
// power and debug controls the record needs.

#include <cstring>

#include <gtest/gtest.h>
#include <regmodel.h>
#include <test_board.h>
#include <stm32u5_pwr.h>
#include <stm32u5_rcc.h>
#include <stm32u5_system.h>
#include <version/version.h>
#include <vorn_hal/vorn_hal_nvm.h>

namespace {

// Each test prepares the bytes of the backup SRAM, runs the early and the normal initialisation in
// the simulator, and then inspects the same bytes. One starts from an invalid record and expects a
// rebuild with a warning. The other starts from a valid version 1 record and expects its contents
// to survive.
constexpr uintptr_t kBackupSram = 0x40036400u;

class NvmRegs : public ::testing::Test {
protected:
    void SetUp() override { regmodel::clear_violations(); }
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }

    // A view straight onto the model's bytes, so it shows what the driver wrote without going
    // through the driver.
    NvmData& record() { return *reinterpret_cast<NvmData*>(backup.memory()); }

    regmodel::Block rcc{"RCC", RCC_BASE_NS, 0x100};
    regmodel::Block pwr{"PWR", PWR_BASE_NS, 0x100};
    regmodel::Block dbgmcu{"DBGMCU", DBGMCU_BASE, 0x10};
    regmodel::Block backup{"BKPSRAM", kBackupSram, 2048};
};

TEST_F(NvmRegs, ARecordWithAWrongMagicIsRebuiltAndSaysSo) {
    // The fill makes every field non-zero, so the zeros expected below must have been written. The
    // version is non-zero too, which leaves the wrong magic as the reason for the rebuild.
    memset(backup.memory(), 0xA5, 2048);
    record().header.magic = 0xB00B0004;
    vorn_sim_harness_run([&] {
        m47_vorn_hal_nvm_init_early();
        m47_vorn_hal_nvm_init();
    });
    EXPECT_EQ(record().header.magic, VORN_HAL_NVM_MAGIC);
    EXPECT_EQ(record().header.version, 2u);
    EXPECT_EQ(record().flags, 0u);
    EXPECT_EQ(record().boot_mode, uint32_t{VornHalNvmBootModeNormal});
    EXPECT_EQ(record().fault_data, 0u);
    EXPECT_EQ(record().version, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(version_get())));
    // Backup SRAM kept powered and writable.
    EXPECT_TRUE(pwr.raw(offsetof(PWR_TypeDef, BDCR1)) & PWR_BDCR1_BREN);
    EXPECT_TRUE(pwr.raw(offsetof(PWR_TypeDef, DBPR)) & PWR_DBPR_DBP);
    EXPECT_TRUE(rcc.raw(offsetof(RCC_TypeDef, AHB1ENR)) & RCC_AHB1ENR_BKPSRAMEN);
    std::string log = vorn_sim_harness_log();
    EXPECT_NE(log.find("[W][VornHalNvm] \e[0mData was reset"), std::string::npos) << log;
    EXPECT_NE(log.find("Init OK"), std::string::npos);
}

TEST_F(NvmRegs, AVersionOneRecordIsMigratedAndKeepsItsFlagsAndBootMode) {
    // The version address starts as 0, so the comparison below passes only if the migration fills
    // it in.
    record() = NvmData{{VORN_HAL_NVM_MAGIC, 1}, 1u << VornHalNvmFlagDebug, VornHalNvmBootModeUpdate, 0x1234, 7, 0};
    vorn_sim_harness_run([&] {
        m47_vorn_hal_nvm_init_early();
        EXPECT_TRUE(m47_vorn_hal_nvm_is_flag_set(VornHalNvmFlagDebug));
        EXPECT_FALSE(m47_vorn_hal_nvm_is_flag_set(VornHalNvmFlagDetailedFilename));
        // 40 is above the 32 possible flags and is answered with false.
        EXPECT_FALSE(m47_vorn_hal_nvm_is_flag_set(40));
        EXPECT_EQ(m47_vorn_hal_nvm_get_boot_mode(), VornHalNvmBootModeUpdate);
        m47_vorn_hal_nvm_set_fault_data(0x08001234);
        m47_vorn_hal_nvm_init();
    });
    EXPECT_EQ(record().header.version, 2u);
    EXPECT_EQ(record().version, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(version_get())));
    EXPECT_EQ(record().fault_data, 0x08001234u);
    // The driver has no reason to touch this field, so 7 shows that the migration changed the
    // record in place.
    EXPECT_EQ(record().switch_pos, 7u);
    // The debug flag keeps the debug unit running in the low-power modes.
    EXPECT_EQ(dbgmcu.raw(offsetof(DBGMCU_TypeDef, CR)), DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
    // A migration is not a reset, so the warning must be absent.
    EXPECT_EQ(vorn_sim_harness_log().find("Data was reset"), std::string::npos);
}

} // namespace
