#pragma once
// A slot passed between host threads through one word per thread, as the host port passes
// the simulated processor: the giver sets the taker's word and wakes it only when it sleeps;
// a taker spins for some microseconds (yielding its core every few turns) before it sleeps,
// since most slots come back that soon. A hand-over thus costs no system call when the peer
// answers quickly and two when it does not.

#include <atomic>
#include <cstdint>

namespace port_turn {

/** A thread's word: the slot is elsewhere, it is the thread's, or elsewhere while the thread
 *  sleeps on the word. */
enum : uint32_t { kElsewhere = 0, kHere = 1, kSleeping = 2 };

/** Returns once `word` is kHere; acquire: the caller sees all the giver did. */
void wait(std::atomic<uint32_t>& word);

/** Makes `word` kHere, waking the thread that sleeps on it; release. */
void give(std::atomic<uint32_t>& word);

}  // namespace port_turn
