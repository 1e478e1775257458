#pragma once
// Register cells and addresses of the STM32U5 peripheral blocks.
//
// On the device a cell is the memory-mapped word itself and a block is a constant address.
// A host build of a driver (STM32U5_REGISTER_MODEL) gets cells that forward every access to
// the register-block model owning the address, and blocks that point into the model's
// memory, so the driver's own register sequences run against a model of the peripheral.
// Nothing of the model reaches the device build.

#include <stddef.h>
#include <stdint.h>

#ifdef STM32U5_REGISTER_MODEL

extern "C" {
/** Host address of the model memory that stands for the device address `address`. */
void* stm32u5_model_map(uintptr_t address);
uint32_t stm32u5_model_read(const void* cell);
void stm32u5_model_write(void* cell, uint32_t value);
/** A byte store into the lowest byte of a register cell (data registers with packing). */
void stm32u5_model_write8(void* cell, uint8_t value);
/** A 64-bit store into memory owned by a model (flash programming). */
void stm32u5_model_store64(uintptr_t address, uint64_t value);
/** The 32-bit bus address a DMA controller model is given for host memory `pointer`. */
uint32_t stm32u5_model_dma_address(const void* pointer);
}

struct Stm32u5Reg {
    uint32_t raw;  // the stored value, as the model keeps it

    operator uint32_t() const { return stm32u5_model_read(this); }
    Stm32u5Reg& operator=(uint32_t value) {
        stm32u5_model_write(this, value);
        return *this;
    }
    Stm32u5Reg& operator=(const Stm32u5Reg&) = delete;
    Stm32u5Reg& operator|=(uint32_t value) { return *this = static_cast<uint32_t>(*this) | value; }
    Stm32u5Reg& operator&=(uint32_t value) { return *this = static_cast<uint32_t>(*this) & value; }
};
static_assert(sizeof(Stm32u5Reg) == 4);
typedef Stm32u5Reg stm32u5_reg_t;
typedef const Stm32u5Reg stm32u5_reg_ro_t;

template <typename T>
inline T* stm32u5_block(uintptr_t address) {
    return static_cast<T*>(stm32u5_model_map(address));
}

inline void stm32u5_store64(uintptr_t address, uint64_t value) {
    stm32u5_model_store64(address, value);
}

inline void stm32u5_write8(stm32u5_reg_t& cell, uint8_t value) {
    stm32u5_model_write8(&cell, value);
}

inline uint32_t stm32u5_dma_address(const void* pointer) {
    return stm32u5_model_dma_address(pointer);
}

#else

typedef volatile uint32_t stm32u5_reg_t;
typedef const volatile uint32_t stm32u5_reg_ro_t;

template <typename T>
inline T* stm32u5_block(uintptr_t address) {
    return reinterpret_cast<T*>(address);
}

inline void stm32u5_store64(uintptr_t address, uint64_t value) {
    *reinterpret_cast<volatile uint64_t*>(address) = value;
}

/** A byte access to a data register: one frame, where a word access would pack four. */
inline void stm32u5_write8(stm32u5_reg_t& cell, uint8_t value) {
    *reinterpret_cast<volatile uint8_t*>(&cell) = value;
}

/** The bus address a DMA controller is given for `pointer`. */
inline uint32_t stm32u5_dma_address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

#endif

/** Reads a byte or half-word of memory (information block, OTP, flash). */
inline const volatile uint8_t* stm32u5_memory(uintptr_t address) {
    return stm32u5_block<const volatile uint8_t>(address);
}

#define STM32U5_REG_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")
