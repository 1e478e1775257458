// With ANIM_FILE_DETAILED_ERRORS the one error line names what is wrong.
#include <gtest/gtest.h>

#include <storage/storage_test_fixture.h>
#include <test_board.h>

#include <cstring>
#include <string>
#include <vector>

#include "anim_file.h"

namespace {

using storage_test::CardDir;
using storage_test::run_with_storage;

// A 1 x 1 Bgra8888 file with section "default" and one fully white raw frame.
std::string one_frame_file(uint8_t encoding) {
    // Bytes 0 to 33 are the header: the signature, flags 0, size 1 x 1, colour format 2, both
    // maximum lengths 0, 10 fps and a reserved byte, then four 32-bit words. The literals holding
    // zero bytes pass their length explicitly, as a zero would otherwise end the string early.
    std::string f("bicycle1", 8);
    f += std::string("\0\x01\x01\x02\0\0\0\0\x0a\0", 10);
    const std::string section = std::string(12, '\0') + "default" + '\0';
    const std::string frame =
        std::string(1, char(encoding)) + std::string("\0\0\x04\0", 4) + "\x01\x02\x03\x04";
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    f += u32(uint32_t(section.size())) + u32(uint32_t(frame.size())) + u32(1) + u32(1);
    std::string s = section;
    // The record's frame offset counts from the start of the file: 34 header bytes and 20 section
    // bytes put the frame at 54.
    const uint32_t offs = uint32_t(34 + section.size());
    memcpy(&s[8], &offs, 4);
    return f + s + frame;
}

TEST(AnimFileDetailedErrors, EachRefusalSaysWhy) {
    CardDir card;
    std::string bad_signature = one_frame_file(0x10);
    bad_signature[0] = 'B';
    card.put(card.ext("signature.anim"), bad_signature);
    // The extra byte makes 64 bytes where the header and both chunk lengths add up to 63.
    card.put(card.ext("longer.anim"), one_frame_file(0x10) + "x");
    // Pixel encoding 3 sits in the low half of 0x23. The file still opens, and the refusal comes
    // from anim_file_frame.
    card.put(card.ext("encoding.anim"), one_frame_file(0x23));
    card.put(card.ext("good.anim"), one_frame_file(0x10));
    std::string log;
    run_with_storage(card.root(), [&](Storage* storage) {
        EXPECT_EQ(anim_file_alloc(storage, "/ext/signature.anim", AnimFileOptionNone), nullptr);
        EXPECT_EQ(anim_file_alloc(storage, "/ext/longer.anim", AnimFileOptionNone), nullptr);
        uint32_t pixel = 0;
        for (const char* name : {"/ext/encoding.anim", "/ext/good.anim"}) {
            AnimFile* anim = anim_file_alloc(storage, name, AnimFileOptionNone);
            ASSERT_NE(anim, nullptr) << name;
            anim_file_set_out_buf(anim, 1, 1, &pixel);
            EXPECT_EQ(anim_file_frame(anim).flags & AnimFileFrameFlagError,
                      strstr(name, "encoding") ? 1u : 0u);
            anim_file_free(anim);
        }
        // The good file is drawn last, so its bytes 01 02 03 04 read back as this little-endian
        // word.
        EXPECT_EQ(pixel, 0x04030201u);
        sim::HostAllocScope host;
        log = vorn_sim_harness_log();
    });
    EXPECT_NE(log.find("Error! header: not \"bicycle1\""), std::string::npos) << log;
    EXPECT_NE(log.find("Error! header: the file's size is not 34 + both chunk lengths"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Error! frame: pixel encoding above 2"), std::string::npos) << log;
    // The detail replaces the general line, so that line must be absent.
    EXPECT_EQ(log.find("Enable ANIM_FILE_DETAILED_ERRORS"), std::string::npos) << log;
}

}  // namespace
