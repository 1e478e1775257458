#pragma once
// Internal flash of the STM32U5 as a medium: 8 KiB pages in two banks, erased to 0xFF,
// programmed in 16-byte quad-words or 128-byte bursts. Like the hardware it refuses to
// program a quad-word that is not erased, and it counts what happened so tests can check
// the medium, not only the results. Tests and vastrel-sim can make it lose power after a number
// of operations (the operation under way is left half done) or fail to program a page.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class FlashModel {
public:
    static constexpr uint32_t kBase = 0x08000000;
    static constexpr uint32_t kPageSize = 8192;
    static constexpr uint32_t kQuadWord = 16;
    static constexpr uint32_t kBurst = 128;

    // Operation times of the device (typical values of the data sheet).
    static constexpr uint64_t kPageEraseNs = 1500000;
    static constexpr uint64_t kQuadWordNs = 118000;
    static constexpr uint64_t kBurstNs = 340000;

    struct Counters {
        uint64_t page_erases = 0;
        uint64_t quad_words = 0;
        uint64_t bursts = 0;
        uint64_t refused_writes = 0; // programming over bytes that were not erased
        uint64_t operations = 0;     // erases, quad-words and bursts begun while powered
    };

    // The error flag the controller raises for a refused operation (its status register).
    enum class Error {
        None,
        ProgErr,  // programming over bytes that are not erased, or the cells did not take it
        PgaErr,   // not aligned to a quad-word, or outside the flash
        NoPower,  // the power went before or during the operation
    };

    explicit FlashModel(uint32_t size_bytes = 4 * 1024 * 1024);

    /** Backs the flash with a file (created erased when missing). False when unusable. */
    bool attach_file(const std::string& path);

    /** Erases one page; false when the power went (the page may then be partly erased). */
    bool erase_page(uint32_t page);
    /** Programs `size` bytes (a quad-word or a burst) at `address`; false when refused, with
     *  the reason in error(). */
    bool program(uint32_t address, const uint8_t* data, uint32_t size);
    /** The error flag of the last operation. */
    Error error() const { return error_; }

    // Fault injection. An operation is a page erase, a quad-word or a burst.
    /** `ops` more operations complete; the next one is cut halfway (an erase leaves the first
     *  half of the page erased and the rest as it was, a burst leaves the quad-words of its
     *  first half written) and the power is gone: no later operation does anything. */
    void power_cut_after(uint64_t ops) { ops_left_ = ops; }
    bool powered() const { return powered_; }
    /** Called once when the power goes (the board ends the run there). */
    void set_power_cut_hook(std::function<void()> hook);
    /** Programming anywhere in `page` fails with ProgErr, as cells that no longer take a charge. */
    void fail_program_at(uint32_t page);
    /** Clears the faults and restores power. */
    void clear_faults();

    /** Fault: from now on, programming the byte at `address` leaves the bits of `mask` at 0,
     *  as a worn cell would; the write itself reports success. */
    void set_stuck_bits(uint32_t address, uint8_t mask) {
        stuck_offset_ = address - kBase;
        stuck_mask_ = mask;
    }

    const uint8_t* data() const { return image_.data(); }
    uint32_t size() const { return static_cast<uint32_t>(image_.size()); }
    const Counters& counters() const { return counters_; }
    uint32_t page_erase_count(uint32_t page) const { return page < erases_.size() ? erases_[page] : 0; }

private:
    void store(uint32_t offset, uint32_t size);
    // Counts an operation; false when the power goes now or has gone (error() is NoPower).
    bool begin_operation();
    void lose_power();
    bool refuse(Error error);
    bool cut_now_ = false;  // the operation under way is the one the power cut interrupts
    bool powered_ = true;
    uint64_t ops_left_ = UINT64_MAX;
    std::vector<uint32_t> bad_pages_;
    std::function<void()> cut_hook_;
    Error error_ = Error::None;
    std::vector<uint8_t> image_;
    std::vector<uint32_t> erases_;
    Counters counters_;
    int fd_ = -1;
    uint32_t stuck_offset_ = UINT32_MAX;
    uint8_t stuck_mask_ = 0;
};

FlashModel& board_flash();

} // namespace sim
