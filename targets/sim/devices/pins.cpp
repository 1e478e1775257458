/*
 * Keeps one record per GPIO line, made at its first drive or listen, and passes each change to
 * that line's listeners. Reading an untouched line creates nothing and reports it as released and
 * high.
 */
#include "pins.h"

#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>

namespace sim {

Pins::Line& Pins::line(PinId pin) {
    for (auto& l : lines_)
        if (l.id == pin) return l;
    lines_.push_back(Line{pin, true, PinDrive::HighZ, {}, {}});
    return lines_.back();
}

const Pins::Line* Pins::find(PinId pin) const {
    for (auto& l : lines_)
        if (l.id == pin) return &l;
    return nullptr;
}

void Pins::drive(PinId pin, bool level, PinDrive drive) {
    HostAllocScope host;
    Line& l = line(pin);
    bool seen = drive == PinDrive::HighZ ? true : level;
    // Level and drive mode both count: going from driven high to released is a change although the
    // level stays high. State and history are updated before the listeners run, so a listener
    // reads the new value.
    if (l.level == seen && l.drive == drive) return;
    l.level = seen;
    l.drive = drive;
    l.history.push_back({clock_now_ns(), seen, drive});
    for (auto& listener : l.listeners) listener(pin, seen, drive);
}

bool Pins::level(PinId pin) const {
    const Line* l = find(pin);
    return l ? l->level : true;
}

PinDrive Pins::drive_of(PinId pin) const {
    const Line* l = find(pin);
    return l ? l->drive : PinDrive::HighZ;
}

const std::vector<PinChange>& Pins::history(PinId pin) const {
    static const std::vector<PinChange> none;
    const Line* l = find(pin);
    return l ? l->history : none;
}

void Pins::listen(PinId pin, Listener listener) {
    HostAllocScope host;
    line(pin).listeners.push_back(std::move(listener));
}

void Pins::reset() {
    HostAllocScope host;
    // Listeners go too, so devices must call listen() again.
    lines_.clear();
}

Pins& board_pins() {
    static Pins pins;
    return pins;
}

} // namespace sim
