#pragma once
// An SD card as a medium: a disk image of 512-byte blocks. Tests can make it fail reads or
// writes at chosen blocks or lose power after a number of block writes, and it counts the
// blocks it moved so tests can check the medium, not only the results.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class CardModel {
public:
    static constexpr uint32_t kBlockSize = 512;

    // Transfer times of a high-speed card on a 4-bit bus at 50 MHz (25 MB/s on the wire):
    // access latency per command, wire time per block, and the programming busy time of
    // each written block.
    static constexpr uint64_t kReadCommandNs = 100000;
    static constexpr uint64_t kWriteCommandNs = 250000;
    static constexpr uint64_t kBlockWireNs = 21000;
    static constexpr uint64_t kBlockProgramNs = 15000;

    enum class Result {
        Ok,
        Absent,      // no image attached
        OutOfRange,  // the blocks do not lie on the card
        CrcFail,     // an injected failure at a block
        NoResponse,  // the card lost power
    };

    struct Counters {
        uint64_t blocks_read = 0;
        uint64_t blocks_written = 0;
        uint64_t read_commands = 0;
        uint64_t write_commands = 0;
    };

    // The identity the card reports (its CID register).
    struct Identity {
        uint8_t manufacturer_id = 0x9C;
        char oem_id[3] = "VS";
        char product_name[6] = "SIMSD";
        uint8_t revision_major = 1;
        uint8_t revision_minor = 0;
        uint32_t serial_number = 0x5D0C0A7Du;
        uint8_t month = 6;
        uint16_t year = 2024;
    };

    CardModel() = default;
    ~CardModel();
    CardModel(const CardModel&) = delete;
    CardModel& operator=(const CardModel&) = delete;

    /** Serves the image at `path`; false (and no card) when it is missing or not a file. The
     *  injected faults and the counters are kept. */
    bool attach(const std::string& path);
    void detach();
    bool attached() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    uint32_t block_count() const { return blocks_; }
    const Identity& identity() const { return identity_; }

    Result read(uint8_t* buffer, uint32_t block, uint32_t count);
    Result write(const uint8_t* buffer, uint32_t block, uint32_t count);

    /** Simulated time a transfer of `count` blocks takes. */
    static uint64_t transfer_ns(bool write, uint32_t count);

    // Fault injection: transfers fail from the first bad block of `count` on.
    void fail_read_at(uint32_t block, uint32_t count = 1);
    void fail_write_at(uint32_t block, uint32_t count = 1);
    /** After `writes` more blocks are written the card loses power: later blocks are not
     *  written and no command is answered. */
    void power_cut_after(uint64_t writes) { writes_left_ = writes; }
    /** The same after `reads` more blocks are read. */
    void power_cut_after_reads(uint64_t reads) { reads_left_ = reads; }
    bool powered() const { return writes_left_ != 0 && reads_left_ != 0; }
    /** Called once when a power cut set above happens (the board ends the run there). */
    void set_power_cut_hook(std::function<void()> hook);
    /** Clears the faults and restores power. */
    void clear_faults();

    const Counters& counters() const { return counters_; }
    void reset_counters() { counters_ = {}; }

private:
    struct Range {
        uint32_t first;
        uint32_t count;
    };
    Result check(uint32_t block, uint32_t count) const;
    static bool is_bad(const std::vector<Range>& bad, uint32_t block);

    std::string path_;
    int fd_ = -1;
    uint32_t blocks_ = 0;
    Identity identity_;
    std::vector<Range> bad_reads_;
    std::vector<Range> bad_writes_;
    uint64_t writes_left_ = UINT64_MAX;
    uint64_t reads_left_ = UINT64_MAX;
    std::function<void()> cut_hook_;
    Counters counters_;
};

/** The card of the simulated board. */
CardModel& board_card();

}  // namespace sim
