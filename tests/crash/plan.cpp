/*
 * Chooses where the simulated crashes fall and what survives each. plan draws the points and a
 * seed per state from one generator; fates later starts a fresh generator from a state's seed, so
 * one state can be worked out without the others. Its result goes to Model::state, which takes a
 * missing step as lost. The order of the random draws is part of the outcome: an added or moved
 * draw changes the states a given seed stands for.
 */
#include "tests/crash/plan.h"

#include <algorithm>
#include <random>
#include <set>

namespace dovra::crash {
namespace {

// Choice::nothing is absent because plan gives it to the synced states it lays down first.
constexpr Choice kRandomChoices[] = {Choice::everything, Choice::half,    Choice::few,
                                     Choice::most,       Choice::oneLost, Choice::inOrder,
                                     Choice::lastTorn};

// Picks `wanted` of `points` spread evenly, keeping every one in `kept`.
std::vector<std::size_t> thin(const std::vector<std::size_t>& points,
                              const std::set<std::size_t>& kept, std::size_t wanted) {
  if (points.size() <= wanted) return points;
  std::set<std::size_t> chosen;
  for (std::size_t p : kept) {
    if (chosen.size() < wanted) chosen.insert(p);
  }
  const std::size_t rest = wanted - chosen.size();
  // With 10 points, 4 wanted and 1 kept, rest is 3 and the indices are 0, 3 and 6. A point already
  // kept adds nothing, so fewer than `wanted` may come back; plan fills the gap with random
  // states.
  for (std::size_t k = 0; k < rest; ++k) chosen.insert(points[k * points.size() / rest]);
  return {chosen.begin(), chosen.end()};
}

// Only a write can come out as torn or prefix, with a chance of tornInFour quarters: 1 means one
// in four, 4 means always. Other kinds survive whole.
Fate kept(std::mt19937_64& random, Step::Kind kind, int tornInFour) {
  Fate fate{.how = Fate::whole, .grown = true, .seed = static_cast<std::uint32_t>(random())};
  if (kind == Step::write && static_cast<int>(random() % 4) < tornInFour) {
    fate.how = random() % 2 ? Fate::torn : Fate::prefix;
    fate.grown = random() % 2;
  }
  return fate;
}

}  // namespace

const char* nameOf(Choice choice) {
  switch (choice) {
    case Choice::nothing:
      return "only what was synced";
    case Choice::everything:
      return "every unsynced step";
    case Choice::half:
      return "each unsynced step at even odds";
    case Choice::few:
      return "each unsynced step at odds of 1 in 5";
    case Choice::most:
      return "each unsynced step at odds of 4 in 5";
    case Choice::oneLost:
      return "every unsynced step but one";
    case Choice::inOrder:
      return "the unsynced steps in order up to a torn one";
    case Choice::lastTorn:
      return "every unsynced step, the last write torn";
  }
  return "?";
}

std::vector<PlannedState> plan(const std::vector<Step>& steps, std::size_t count,
                               std::uint64_t seed) {
  std::vector<std::size_t> boundaries;
  std::set<std::size_t> afterReplies;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].kind == Step::write || steps[i].kind == Step::resize) continue;
    boundaries.push_back(i + 1);
    if (steps[i].kind == Step::reply) afterReplies.insert(i + 1);
  }
  std::vector<PlannedState> states;
  std::mt19937_64 random(seed);
  for (std::size_t point : thin(boundaries, afterReplies, count))
    states.push_back({point, Choice::nothing, random()});
  for (std::size_t k = 0; states.size() < count; ++k) {
    // Runs from 1 to steps.size(), the latter being a crash after the last step.
    const std::size_t point = 1 + random() % steps.size();
    states.push_back({point, kRandomChoices[k % std::size(kRandomChoices)], random()});
  }
  // Model::state throws when points go back. The sort is stable so that states sharing a point
  // have a fixed order, the synced one first.
  std::stable_sort(states.begin(), states.end(),
                   [](const PlannedState& a, const PlannedState& b) { return a.point < b.point; });
  return states;
}

std::map<std::size_t, Fate> fates(const Model& model, const std::vector<std::size_t>& unsynced,
                                  const PlannedState& state) {
  std::mt19937_64 random(state.seed);
  std::map<std::size_t, Fate> result;
  const auto kind = [&](std::size_t i) { return model.steps()[i].kind; };
  const auto odds = [&](unsigned in, unsigned of) {
    for (std::size_t i : unsynced) {
      if (random() % of < in) {
        result[i] = kept(random, kind(i), 1);
      } else if (kind(i) == Step::write && random() % 4 == 0) {
        // At even odds a write ends up here one time in eight: half are not kept, and a quarter of
        // those grow the file.
        result[i] = Fate{.how = Fate::lost, .grown = true};  // the size without the bytes
      }
    }
  };
  switch (state.choice) {
    case Choice::nothing:
      break;
    case Choice::everything:
      for (std::size_t i : unsynced) result[i] = Fate{.how = Fate::whole, .grown = true};
      break;
    case Choice::half:
      odds(1, 2);
      break;
    case Choice::few:
      odds(1, 5);
      break;
    case Choice::most:
      odds(4, 5);
      break;
    case Choice::oneLost: {
      for (std::size_t i : unsynced) result[i] = Fate{.how = Fate::whole, .grown = true};
      if (!unsynced.empty()) result.erase(unsynced[random() % unsynced.size()]);
      break;
    }
    case Choice::inOrder: {
      const std::size_t upTo = unsynced.empty() ? 0 : random() % unsynced.size();
      for (std::size_t k = 0; k < upTo; ++k)
        result[unsynced[k]] = Fate{.how = Fate::whole, .grown = true};
      // With five unsynced steps and upTo 2, the first two are whole, the third is torn if it is a
      // write, and the last two stay lost.
      if (upTo < unsynced.size()) result[unsynced[upTo]] = kept(random, kind(unsynced[upTo]), 4);
      break;
    }
    case Choice::lastTorn: {
      for (std::size_t i : unsynced) result[i] = Fate{.how = Fate::whole, .grown = true};
      for (auto it = unsynced.rbegin(); it != unsynced.rend(); ++it) {
        if (kind(*it) != Step::write) continue;
        // The seed decides how many leading sectors remain, from none to all of them, while the
        // file's growth survives either way.
        result[*it] =
            Fate{.how = Fate::prefix, .grown = true, .seed = static_cast<std::uint32_t>(random())};
        break;
      }
      break;
    }
  }
  return result;
}

}  // namespace dovra::crash
