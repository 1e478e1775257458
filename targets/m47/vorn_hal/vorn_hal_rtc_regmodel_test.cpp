// The real-time clock against a model that enforces its write protection and
// initialisation mode, as the reference manual describes them.

#include <string>

#include <gtest/gtest.h>
#include <regmodel.h>
#include <test_board.h>
#include <stm32u5_pwr.h>
#include <stm32u5_rcc.h>
#include <stm32u5_rtc.h>
#include <vorn_hal/vorn_hal_rtc.h>

namespace {

// Stands in for the clock's registers and applies their access rules to the driver under test.
// Each write passes through the key sequence, then the write protection, then the
// initialisation-mode rule; one that breaks a rule is recorded as a violation and dropped. The
// fixture fails a test that leaves violations behind, so the driver's order of steps is checked
// even where a test looks only at final values. Tests prepare and inspect registers through direct
// access, which skips the rules.
class RtcModel : public regmodel::Block {
public:
    // Starts synchronised, so the first time read does not have to wait.
    RtcModel() : Block("RTC", RTC_BASE_NS, 0x100) { raw(offsetof(RTC_TypeDef, ICSR)) = RTC_ICSR_RSF; }

    void write(uint32_t offset, uint32_t value) override {
        if (offset == offsetof(RTC_TypeDef, WPR)) {
            // Counts the keys received: 0 to 1 on the first, 1 to 2 on the second. Any other value
            // or order falls back to 0, so the lock value closes the registers, and so does a
            // first key sent while they are open.
            key_ = (key_ == 0 && value == RTC_WPR_KEY1) ? 1 : (key_ == 1 && value == RTC_WPR_KEY2) ? 2 : 0;
            set_step(key_ == 2 ? "unlocked" : "locked");
            return;
        }
        if (key_ != 2) {
            violation(offset, "written while write-protected");
            return;
        }
        bool calendar = offset == offsetof(RTC_TypeDef, TR) || offset == offsetof(RTC_TypeDef, DR) ||
                        offset == offsetof(RTC_TypeDef, PRER);
        if (calendar && !(raw(offsetof(RTC_TypeDef, ICSR)) & RTC_ICSR_INITF)) {
            violation(offset, "written outside initialisation mode");
            return;
        }
        if (offset == offsetof(RTC_TypeDef, ICSR)) {
            // INITF follows INIT; RSF is cleared by writing 0 and set again by the next update.
            uint32_t icsr = raw(offset);
            // The mode is entered within the same write, so the driver's wait ends at its first
            // poll.
            icsr = (value & RTC_ICSR_INIT) ? (icsr | RTC_ICSR_INIT | RTC_ICSR_INITF)
                                           : (icsr & ~(RTC_ICSR_INIT | RTC_ICSR_INITF));
            if (!(value & RTC_ICSR_RSF)) icsr &= ~RTC_ICSR_RSF;
            raw(offset) = icsr;
            return;
        }
        // Counts writes rather than comparing values, so rewriting an identical time is noticed
        // too.
        if (offset == offsetof(RTC_TypeDef, TR) || offset == offsetof(RTC_TypeDef, DR)) ++time_writes_;
        raw(offset) = value;
    }
    uint32_t read(uint32_t offset) override {
        // The value is taken before the flag is raised: after the driver clears it, one poll still
        // sees it clear and the next sees it set. This makes the driver's wait loop run.
        uint32_t value = raw(offset);
        // The shadow registers are synchronised again a moment after each read.
        if (offset == offsetof(RTC_TypeDef, ICSR) && !(value & RTC_ICSR_INIT)) raw(offset) |= RTC_ICSR_RSF;
        return value;
    }
    std::string reg_name(uint32_t offset) const override {
        switch (offset) {
            case offsetof(RTC_TypeDef, TR): return "TR";
            case offsetof(RTC_TypeDef, DR): return "DR";
            case offsetof(RTC_TypeDef, ICSR): return "ICSR";
            case offsetof(RTC_TypeDef, PRER): return "PRER";
            case offsetof(RTC_TypeDef, CR): return "CR";
            default: return Block::reg_name(offset);
        }
    }
    int time_writes() const { return time_writes_; }
    uint32_t& reg(size_t offset) { return raw(static_cast<uint32_t>(offset)); }

private:
    int key_ = 0;
    int time_writes_ = 0;
};

class RtcRegs : public ::testing::Test {
protected:
    void SetUp() override { regmodel::clear_violations(); }
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }

    RtcModel rtc;
    regmodel::Block tamp{"TAMP", TAMP_BASE_NS, 0x200};
    regmodel::Block rcc{"RCC", RCC_BASE_NS, 0x100};
    regmodel::Block pwr{"PWR", PWR_BASE_NS, 0x100};
};

TEST_F(RtcRegs, AFreshBackupDomainGetsThePrescalersAndTheFirstCalendar) {
    vorn_sim_harness_run([&] { m47_vorn_hal_rtc_init(); });
    EXPECT_EQ(rtc.reg(offsetof(RTC_TypeDef, PRER)), 127u << 16 | 255u);
    EXPECT_EQ(rtc.reg(offsetof(RTC_TypeDef, TR)), 0u);
    // The date is in binary-coded decimal: year 26, weekday 4 (Thursday), month 1, day 1. The time
    // register is 0 for midnight.
    EXPECT_EQ(rtc.reg(offsetof(RTC_TypeDef, DR)), 0x26u << 16 | 4u << 13 | 0x01u << 8 | 0x01u);
    EXPECT_EQ(tamp.raw(offsetof(TAMP_TypeDef, BKPR)), 4337u);
    EXPECT_EQ(rtc.reg(offsetof(RTC_TypeDef, ICSR)) & RTC_ICSR_INIT, 0u);
}

TEST_F(RtcRegs, ARestartKeepsTheCalendarTheBackupRegisterVouchesFor) {
    tamp.raw(offsetof(TAMP_TypeDef, BKPR)) = 4337;
    // Binary-coded decimal for 13:45:02, so the hexadecimal digits read as the time itself.
    rtc.reg(offsetof(RTC_TypeDef, TR)) = 0x134502;
    rtc.reg(offsetof(RTC_TypeDef, DR)) = 0x26u << 16 | 4u << 13 | 0x12u << 8 | 0x24u;
    vorn_sim_harness_run([&] {
        m47_vorn_hal_rtc_init();
        DateTime now;
        m47_vorn_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.year, 2026);
        EXPECT_EQ(now.month, 12);
        EXPECT_EQ(now.day, 24);
        EXPECT_EQ(now.hour, 13);
        EXPECT_EQ(now.minute, 45);
        EXPECT_EQ(now.second, 2);
        EXPECT_EQ(now.weekday, 4);
        // 1767225600 for the start of 2026, plus 357 days (30844800) and 49502 seconds for
        // 13:45:02.
        EXPECT_EQ(m47_vorn_hal_rtc_get_timestamp(), 1798119902u);
    });
    // The initialisation ran, but the mark kept it from writing the calendar.
    EXPECT_EQ(rtc.time_writes(), 0);
    EXPECT_EQ(rtc.reg(offsetof(RTC_TypeDef, TR)), 0x134502u);
}

TEST_F(RtcRegs, SettingTheTimeUnlocksEntersInitialisationAndLocksAgain) {
    vorn_sim_harness_run([&] {
        const DateTime t = {2031, 7, 9, 8, 30, 15, 3};
        m47_vorn_hal_rtc_set_datetime(&t);
    });
    EXPECT_EQ(rtc.reg(offsetof(RTC_TypeDef, TR)), 0x083015u);
    EXPECT_EQ(rtc.reg(offsetof(RTC_TypeDef, DR)), 0x31u << 16 | 3u << 13 | 0x07u << 8 | 0x09u);
    // The step is set by key writes, so this shows that the last of them closed the registers.
    EXPECT_EQ(rtc.step(), "locked");
}

TEST_F(RtcRegs, TheModelNamesAForbiddenWrite) {
    // What a driver that forgot the unlock sequence would do.
    rtc.write(offsetof(RTC_TypeDef, TR), 0x120000);
    EXPECT_EQ(regmodel::violations_text(), "RTC TR: written while write-protected (step: idle)\n");
    // The violation was intended, so it is removed before TearDown expects an empty list.
    regmodel::clear_violations();
}

} // namespace
