#pragma once
// Pauses of the calling thread (0.1 s, 0.5 s, 1 s around device steps).
// Tests swap in a sleeper that advances virtual time instead.
#include <functional>

namespace util {

using Sleeper = std::function<void(double seconds)>;

void sleepSeconds(double seconds);

// Installs a sleeper and returns the previous one; an empty function restores
// the real sleep. Only tests call this.
Sleeper setSleeperForTesting(Sleeper sleeper);

// Seconds on a steady clock, for bounded waits. Tests swap in the same
// virtual time as the sleeper.
using MonotonicClock = std::function<double()>;
double monotonicSeconds();
// Installs a clock and returns the previous one; an empty function restores
// the steady clock. Only tests call this.
MonotonicClock setMonotonicForTesting(MonotonicClock clock);

}  // namespace util
