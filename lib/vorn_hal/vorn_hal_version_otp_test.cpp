/*
 * Builds OTP blocks in memory, decodes them with vorn_hal_version_fill and compares the flags,
 * strings, unique ID and MAC bytes with a table of cases. Blocks starts out erased, and provision
 * writes one block and returns the object, so a case can chain the blocks it needs. The target is
 * asked for after the fill because vorn_hal_version_target_of depends on the otp1_valid flag set
 * there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vorn_hal_version_i.h"

namespace {

constexpr uint8_t kUid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr uint8_t kBuildTarget = 1;

struct Blocks {
    uint8_t otp[4][kVornHalOtpBlockSize];
    // All 0xFF is what the decoder takes for an erased block, so a block that a case does not
    // provision stays invalid.
    Blocks() { memset(otp, 0xFF, sizeof(otp)); }
    // Block `n` (1..4) with a header; block 1 also names `target`.
    Blocks& provision(uint8_t n, uint8_t target = kBuildTarget, uint16_t magic = VORN_HAL_OTP_MAGIC,
                      uint8_t index = 0) {
        // Block numbers start at 1; an n of 0 would point before the array.
        uint8_t* block = otp[n - 1];
        memset(block, 0, kVornHalOtpBlockSize);
        // An index of 0 means the block's own number; passing 2 for block 1 makes the mismatch of
        // the wrong index case.
        const OtpHeader header{magic, index ? index : n, 1};
        memcpy(block, &header, sizeof(header));
        if (n == 1) {
            Otp1Data data;
            // Starts from the header just written, so copying the whole structure back keeps it.
            memcpy(&data, block, sizeof(data));
            const uint8_t mac[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
            memcpy(data.u5_usb_mac, mac, sizeof(mac));
            // Exactly eight characters without a terminator, which fills hw_model completely.
            memcpy(data.hw_model, "VST-0042", 8);
            data.hw_version = 3;
            data.hw_target = target;
            data.hw_body = 2;
            data.hw_connect = 5;
            memcpy(block, &data, sizeof(data));
        }
        return *this;
    }
};

// The hardware identity from the OTP blocks: which are provisioned, what block 1 says, and
// the target the update engine compares with the build's.
TEST(VornHalVersionOtp, BlocksGiveTheIdentityAndTheTarget) {
    const struct {
        const char* name;
        Blocks blocks;
        bool valid[4];
        const char* model;
        const char* version;
        // Both damaged cases write 7 into block 1 yet expect the build's target, which shows that
        // an invalid block's target is ignored.
        uint8_t target;
    } cases[] = {
        {"blank", Blocks(), {false, false, false, false}, "Unknown", "Unknown", kBuildTarget},
        {"provisioned",
         Blocks().provision(1).provision(2).provision(3).provision(4),
         {true, true, true, true},
         "VST-0042",
         "3.F1.B2.C5",
         kBuildTarget},
        {"other target",
         Blocks().provision(1, 7),
         {true, false, false, false},
         "VST-0042",
         "3.F7.B2.C5",
         7},
        {"wrong index",
         Blocks().provision(1, 7, VORN_HAL_OTP_MAGIC, 2).provision(3),
         {false, false, true, false},
         "Unknown",
         "Unknown",
         kBuildTarget},
        {"wrong magic",
         Blocks().provision(1, 7, 14098),
         {false, false, false, false},
         "Unknown",
         "Unknown",
         kBuildTarget},
    };
    for (const auto& c : cases) {
        // Not initialised here, so the checks rest on the fill writing the fields they read.
        VornHalVersionState state;
        vorn_hal_version_fill(&state, c.blocks.otp, kUid);
        const bool valid[4] = {state.otp1_valid, state.otp2_valid, state.otp3_valid,
                               state.otp4_valid};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(valid[i], c.valid[i]) << c.name << " block " << i + 1;
        EXPECT_STREQ(state.model_code, c.model) << c.name;
        EXPECT_STREQ(state.hw_version_code, c.version) << c.name;
        EXPECT_EQ(vorn_hal_version_target_of(&state, c.blocks.otp[0], kBuildTarget), c.target)
            << c.name;
        EXPECT_EQ(state.hw_uid[0], 12) << c.name;  // the unique ID in reverse byte order
        if (state.otp1_valid) {
            EXPECT_EQ(state.usb_mac[0], 0xAA) << c.name;
        } else {
            // A fixed prefix, then the first three bytes of the reversed unique ID.
            EXPECT_EQ(state.usb_mac[3], 12) << c.name;
            // The last MAC byte is hw_uid[2], which is kUid[9], or 10.
            EXPECT_EQ(state.usb_mac[5], 10) << c.name;
        }
    }
}

}  // namespace
