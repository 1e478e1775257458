#pragma once
// GPIO lines of the simulated board as the outside world sees them: level, whether the
// processor drives the line, and every change with its simulated time, so tests can
// check timings and device models can react to edges.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

enum class PinDrive { HighZ, PushPull };

struct PinChange {
    uint64_t time_ns;
    bool level;
    PinDrive drive;
};

struct PinId {
    char port; // 'A'..'I'
    uint8_t number;
    bool operator==(const PinId&) const = default;
};

// Board lines with a role outside the processor.
inline constexpr PinId kPin917Reset{'A', 4};
inline constexpr PinId kPin917BootMode{'C', 7};
inline constexpr PinId kPinBackDisplayChipSelect{'A', 6};
inline constexpr PinId kPinBackDisplayPower{'C', 0};
inline constexpr PinId kPinBackDisplayDc{'C', 4};
inline constexpr PinId kPinBackDisplaySync{'C', 5};
inline constexpr PinId kPinFrontDisplayPower{'B', 12};

class Pins {
public:
    using Listener = std::function<void(PinId pin, bool level, PinDrive drive)>;

    /** The processor drives or releases a line. */
    void drive(PinId pin, bool level, PinDrive drive);
    /** Level seen on the line (a released line reads as pulled up). */
    bool level(PinId pin) const;
    PinDrive drive_of(PinId pin) const;
    const std::vector<PinChange>& history(PinId pin) const;
    void listen(PinId pin, Listener listener);
    void reset();

private:
    struct Line {
        PinId id;
        bool level = true;
        PinDrive drive = PinDrive::HighZ;
        std::vector<PinChange> history;
        std::vector<Listener> listeners;
    };
    Line& line(PinId pin);
    const Line* find(PinId pin) const;
    std::vector<Line> lines_;
};

Pins& board_pins();

} // namespace sim
