#pragma once

// Which crash states a run explores: crash points over the whole
// recording, each with a way of choosing what of the unsynced steps
// survived. Every state is a pure function of (seed, its index), so a state
// can be made again to describe it or to start the app on it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/crash/persistence.h"

namespace dovra::crash {

enum class Choice : std::uint8_t {
  nothing,     // only what was synced
  everything,  // every unsynced step whole: what a killed process leaves
  half,        // each unsynced step with even odds, writes sometimes torn
  few,         // each with odds of one in five
  most,        // each with odds of four in five
  oneLost,     // everything but one step
  inOrder,     // the unsynced steps in their order up to one, that one torn
  lastTorn,    // everything, the last unsynced write torn
};
const char* nameOf(Choice choice);

struct PlannedState {
  std::size_t point = 0;  // the crash comes before this step
  Choice choice = Choice::nothing;
  std::uint64_t seed = 0;
};

// `count` states over `steps`, in the order of their crash points: first
// the synced state at each point where something other than a write
// happened (thinned out evenly if `count` is smaller, keeping the points
// just after each acknowledgement), the rest at random points with the
// other choices in turn.
std::vector<PlannedState> plan(const std::vector<Step>& steps, std::size_t count,
                               std::uint64_t seed);

// The fates of the unsynced steps `unsynced` (of `model`) for `state`.
std::map<std::size_t, Fate> fates(const Model& model, const std::vector<std::size_t>& unsynced,
                                  const PlannedState& state);

}  // namespace dovra::crash
