#pragma once
// Register-block models of STM32U5 peripherals for host builds of the device drivers.
//
// A model owns memory laid out as the peripheral's register map. The driver, built with
// STM32U5_REGISTER_MODEL, reaches that memory through its usual block address; every read
// and write of a register cell lands in the model, which reacts as the hardware does and
// records each access sequence the hardware forbids as a violation naming the register and
// the step the model was in.

#include <cstdint>
#include <string>
#include <vector>

namespace regmodel {

struct Violation {
    std::string block;
    std::string reg;
    std::string step;
    std::string what;
    std::string text() const;
};

class Block {
public:
    Block(const char* name, uintptr_t device_base, uint32_t size);
    /** A block over memory the caller keeps (a medium such as the flash array). */
    Block(const char* name, uintptr_t device_base, uint32_t size, uint8_t* memory);
    virtual ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    const char* name() const { return name_; }
    uintptr_t device_base() const { return base_; }
    uint32_t size() const { return size_; }
    uint8_t* memory() { return memory_; }
    /** The stored value of the register at `offset`, as the model keeps it. */
    uint32_t& raw(uint32_t offset) { return reinterpret_cast<uint32_t*>(memory_)[offset / 4]; }

    /** A driver's read of the register cell at `offset`. */
    virtual uint32_t read(uint32_t offset) { return raw(offset); }
    /** A driver's write of `value` to the register cell at `offset`. */
    virtual void write(uint32_t offset, uint32_t value) { raw(offset) = value; }
    /** A driver's byte store into the register cell at `offset` (data registers). */
    virtual void write8(uint32_t offset, uint8_t value) { memory_[offset] = value; }
    /** A driver's 64-bit store into the block (memories only). */
    virtual void store64(uint32_t offset, uint64_t value);
    virtual std::string reg_name(uint32_t offset) const;

    /** What the model is doing, for the violations it reports. */
    void set_step(std::string step);
    const std::string& step() const { return step_; }
    void violation(uint32_t offset, const std::string& what);

private:
    const char* name_;
    uintptr_t base_;
    uint32_t size_;
    std::vector<uint32_t> words_;
    uint8_t* memory_;
    std::string step_ = "idle";
};

/** Every violation since the last clear, from every model. */
std::vector<Violation> violations();
void clear_violations();
/** All violations as one text, one per line ("" when there are none). */
std::string violations_text();

}  // namespace regmodel

namespace regmodel {
/** The model owning the device address `address`; null when none. */
Block* block_at(uintptr_t address);
/** The host memory behind a bus address handed out by stm32u5_dma_address; null when none. */
uint8_t* dma_pointer(uint32_t bus_address);
/** The same for an address inside the buffer (a controller's incremented address). */
uint8_t* dma_resolve(uint32_t bus_address);
}  // namespace regmodel
