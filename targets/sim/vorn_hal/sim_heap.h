#pragma once
// The simulated processor's threads allocate from the system heap; the board's own
// host code (device models, the clock) allocates from the host heap inside this scope.

namespace sim {

class HostAllocScope {
public:
    HostAllocScope();
    ~HostAllocScope();
    HostAllocScope(const HostAllocScope&) = delete;
    HostAllocScope& operator=(const HostAllocScope&) = delete;

private:
    bool previous_;
};

/** The system heap region is zeroed and forgotten (start of a run). */
void heap_region_reset();

} // namespace sim
