#pragma once
// The flash controller (FLASH, non-secure registers), the flash array behind it, the
// information block (OTP and the flash-size register) and the instruction cache's control
// register, as a driver sees them.

#include <cstdint>
#include <memory>

#include "../test_models.h"

#include "regmodel.h"

namespace regmodel {

class FlashRegModel {
public:
    /** `size_kib`: what the flash-size register reads; `optr`: the loaded option bytes. */
    explicit FlashRegModel(uint16_t size_kib = 4096, uint32_t optr = kDefaultOptr);
    ~FlashRegModel();

    static constexpr uint32_t kDefaultOptr = 0x1FEFF8AAu;

    sim::FlashModel& medium() { return medium_; }
    /** Option bytes as programmed into the flash (loaded at the next reload). */
    uint32_t programmed_optr() const;
    uint32_t option_reloads() const;
    uint32_t icache_invalidations() const;
    bool locked() const;
    /** Puts bytes into the OTP area as a production step would. */
    void write_otp(uint32_t offset, const uint8_t* data, uint32_t size);

private:
    class Registers;
    class Array;
    class Info;
    class ICache;
    sim::FlashModel medium_;
    std::unique_ptr<Registers> regs_;
    std::unique_ptr<Array> array_;
    std::unique_ptr<Info> info_;
    std::unique_ptr<ICache> icache_;
};

}  // namespace regmodel
