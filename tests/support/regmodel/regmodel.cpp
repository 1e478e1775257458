/*
 * Connects the driver's register accesses to the model that owns the address. Blocks enter
 * themselves in a shared list when constructed; stm32u5_model_map() turns a device address into a
 * host cell, and the read and write functions find the block and offset again from that cell and
 * call its virtual methods. Violations from all blocks go into one list. An access that no block
 * covers aborts the program. The last part gives host buffers 32-bit addresses for DMA and turns
 * them back into pointers.
 */
#include "regmodel.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <sim/vorn_hal/sim_heap.h>
#include <stm32u5_reg.h>

namespace regmodel {
namespace {

// One mutex serves both lists, each a local static so that it exists even for a block built during
// static initialization. The mutex is not recursive: code holding it must not call violation(),
// violations() or block_at().
std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::vector<Block*>& blocks() {
    static std::vector<Block*> b;
    return b;
}

std::vector<Violation>& recorded() {
    static std::vector<Violation> v;
    return v;
}

// There is no cell or value to return for an unknown address, so the run ends here with the
// address printed.
[[noreturn]] void no_model(const char* what, uintptr_t address) {
    fprintf(stderr, "register model: %s 0x%08" PRIxPTR " has no model\n", what, address);
    abort();
}

Block* by_device_address(uintptr_t address) {
    for (Block* b : blocks())
        if (address >= b->device_base() && address - b->device_base() < b->size())
            return b;
    return nullptr;
}

// Sets the offset only when a block is found.
Block* by_cell(const void* cell, uint32_t* offset) {
    auto p = reinterpret_cast<uintptr_t>(cell);
    for (Block* b : blocks()) {
        auto start = reinterpret_cast<uintptr_t>(b->memory());
        if (p >= start && p - start < b->size()) {
            *offset = static_cast<uint32_t>(p - start);
            return b;
        }
    }
    return nullptr;
}

}  // namespace

std::string Violation::text() const {
    return block + " " + reg + ": " + what + " (step: " + step + ")";
}

// The size is rounded up to whole words, so 5 bytes take two. memory_ points into words_, which
// must therefore be declared first and never resized.
Block::Block(const char* name, uintptr_t device_base, uint32_t size)
    : name_(name),
      base_(device_base),
      size_(size),
      words_((size + 3) / 4, 0),
      memory_(reinterpret_cast<uint8_t*>(words_.data())) {
    sim::HostAllocScope host;
    std::lock_guard guard(lock());
    blocks().push_back(this);
}

// words_ stays empty here. raw() reads the caller's memory as 32-bit words, so it needs that
// alignment.
Block::Block(const char* name, uintptr_t device_base, uint32_t size, uint8_t* memory)
    : name_(name), base_(device_base), size_(size), memory_(memory) {
    sim::HostAllocScope host;
    std::lock_guard guard(lock());
    blocks().push_back(this);
}

// Leaves the list so that later lookups do not follow a pointer to a destroyed block.
Block::~Block() {
    sim::HostAllocScope host;
    std::lock_guard guard(lock());
    std::erase(blocks(), this);
}

// The default drops the value; a block that accepts such stores overrides this.
void Block::store64(uint32_t offset, uint64_t) {
    violation(offset, "64-bit store into a register block");
}

std::string Block::reg_name(uint32_t offset) const {
    char text[16];
    snprintf(text, sizeof(text), "+0x%03x", offset);
    return text;
}

void Block::set_step(std::string step) {
    sim::HostAllocScope host;
    // Copied rather than moved, so that the text kept in step_ is allocated within the host scope.
    step_.assign(step);
}

// Only records and returns: the caller decides whether the access still takes effect. The texts
// are built before the lock is taken.
void Block::violation(uint32_t offset, const std::string& what) {
    sim::HostAllocScope host;
    Violation v{name_, reg_name(offset), step_, what};
    fprintf(stderr, "register model violation: %s\n", v.text().c_str());
    std::lock_guard guard(lock());
    recorded().push_back(std::move(v));
}

Block* block_at(uintptr_t address) {
    std::lock_guard guard(lock());
    return by_device_address(address);
}

std::vector<Violation> violations() {
    sim::HostAllocScope host;
    std::lock_guard guard(lock());
    // The caller gets a copy and can walk it while models go on recording.
    return recorded();
}

void clear_violations() {
    sim::HostAllocScope host;
    std::lock_guard guard(lock());
    recorded().clear();
}

std::string violations_text() {
    std::string text;
    // violations() takes the lock itself; holding it here would deadlock.
    for (const Violation& v : violations())
        text += v.text() + "\n";
    return text;
}

}  // namespace regmodel

extern "C" {

void* stm32u5_model_map(uintptr_t address) {
    regmodel::Block* b = regmodel::by_device_address(address);
    if (!b)
        regmodel::no_model("address", address);
    return b->memory() + (address - b->device_base());
}

uint32_t stm32u5_model_read(const void* cell) {
    // The models' own allocations are the host's, whichever thread drives them.
    sim::HostAllocScope host;
    uint32_t offset = 0;
    regmodel::Block* b = regmodel::by_cell(cell, &offset);
    if (!b)
        regmodel::no_model("register read at host", reinterpret_cast<uintptr_t>(cell));
    return b->read(offset);
}

void stm32u5_model_write(void* cell, uint32_t value) {
    sim::HostAllocScope host;
    uint32_t offset = 0;
    regmodel::Block* b = regmodel::by_cell(cell, &offset);
    if (!b)
        regmodel::no_model("register write at host", reinterpret_cast<uintptr_t>(cell));
    b->write(offset, value);
}

void stm32u5_model_write8(void* cell, uint8_t value) {
    sim::HostAllocScope host;
    uint32_t offset = 0;
    regmodel::Block* b = regmodel::by_cell(cell, &offset);
    if (!b)
        regmodel::no_model("register byte write at host", reinterpret_cast<uintptr_t>(cell));
    b->write8(offset, value);
}

// Takes a device address, not a host cell like the functions above, so the block is looked up by
// its base.
void stm32u5_model_store64(uintptr_t address, uint64_t value) {
    sim::HostAllocScope host;
    regmodel::Block* b = regmodel::by_device_address(address);
    if (!b)
        regmodel::no_model("store to", address);
    b->store64(static_cast<uint32_t>(address - b->device_base()), value);
}

}  // extern "C"

// Host pointers do not fit a 32-bit DMA address register: the driver gets a window address
// that names a slot holding the pointer and keeps the pointer's offset in its 4 KiB page
// (alignment checks still see it), and the model resolves it back. A slot spans 1 MiB, so a
// controller stepping through a buffer of up to 1 MiB less a page stays inside its slot
// wherever the host put the buffer.
namespace {
constexpr uint32_t kDmaWindow = 0x20000000u;
constexpr uint32_t kDmaSlots = 16;
const void* dma_slots[kDmaSlots] = {};
uint32_t dma_next = 0;

// Slot 3 with a pointer ending in 0xA5C0 gives 0x203005C0: window, slot in bits 20 and up, page
// offset in the low 12 bits.
uint32_t dma_token(uint32_t slot, const void* pointer) {
    return kDmaWindow | (slot << 20) |
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer) & 0xFFFu);
}
}  // namespace

// The same pointer gets the same address again while it holds a slot. A null pointer gets an
// address that both lookups below turn back into null.
extern "C" uint32_t stm32u5_model_dma_address(const void* pointer) {
    for (uint32_t slot = 0; slot < kDmaSlots; ++slot)
        if (dma_slots[slot] == pointer)
            return dma_token(slot, pointer);
    // Slots are reused in turn: the 17th different pointer takes the first slot, and the address
    // given out for the earlier buffer no longer leads to it.
    uint32_t slot = dma_next++ % kDmaSlots;
    dma_slots[slot] = pointer;
    return dma_token(slot, pointer);
}

uint8_t* regmodel::dma_pointer(uint32_t bus_address) {
    uint32_t slot = (bus_address >> 20) & 0xFF;
    // Only the exact start address matches; one further into the buffer needs dma_resolve().
    if (slot >= kDmaSlots || !dma_slots[slot] || dma_token(slot, dma_slots[slot]) != bus_address)
        return nullptr;
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(dma_slots[slot]));
}

uint8_t* regmodel::dma_resolve(uint32_t bus_address) {
    uint32_t slot = (bus_address >> 20) & 0xFF;
    if ((bus_address & 0xF0000000u) != kDmaWindow || slot >= kDmaSlots || !dma_slots[slot])
        return nullptr;
    // With a buffer at 0x203005C0, address 0x20300600 is 0x600 - 0x5C0 = 0x40 bytes in. An address
    // below the start belongs to no buffer and gives null.
    uint32_t start = dma_token(slot, dma_slots[slot]) & 0xFFFFFu;
    uint32_t at = bus_address & 0xFFFFFu;
    if (at < start)
        return nullptr;
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(dma_slots[slot])) + (at - start);
}
