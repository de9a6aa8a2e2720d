/*
 * Replays a recorded run as many simulated crashes and reports which of them break a promise made
 * to the sender. explore() turns the records into steps, picks the syncs to pretend never
 * happened, and plans crash states from a seed. Forked workers then lay out each state as a home
 * folder, check it and write their findings to text files, which the parent merges into totals.
 * The parent rebuilds a few violating states to describe them, and last starts the real app on a
 * sample of states. States are named throughout by their index in the plan.
 */
#include "tests/crash/exploration.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "paths/layout.h"
#include "tests/crash/plan.h"
#include "tests/support/stored_batches.h"

namespace dovra::crash {
namespace {

using Clock = std::chrono::steady_clock;

// `text` as a pattern that matches just it.
std::string literal(std::string_view text) {
  std::string pattern;
  for (const char c : text) {
    // Escaped so that a dot in a file name matches only a dot: ".db" becomes "\.db".
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Gives the indices in `steps` of the syncs the model is to treat as not done. With Drop::none no
// condition can hold and the set is empty.
std::set<std::size_t> droppedSyncs(const std::vector<Step>& steps, Drop drop) {
  static const std::regex month("(^|/)" + literal(layout::kRawArchive) + "/[0-9]{4}/[0-9]{2}$");
  // This pattern and the database one begin with a slash, so they are matched against the path
  // with a slash put in front; otherwise a file at the top of the recorded tree would be missed.
  static const std::regex rawTemporary("/\\.[^/]*" + literal(layout::kRawExtension) +
                                       R"(\.dovra-tmp-[A-Za-z0-9]{6}$)");
  static const std::regex database("/" + literal(layout::kDatabaseName) + "(-journal)?$");
  std::set<std::size_t> dropped;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const bool hit = (drop == Drop::monthFolderSync && step.kind == Step::syncFolder &&
                      std::regex_search(step.path, month)) ||
                     (drop == Drop::rawFileSync && step.kind == Step::syncFile &&
                      std::regex_search("/" + step.path, rawTemporary)) ||
                     (drop == Drop::databaseSync && step.kind == Step::syncFile &&
                      std::regex_search("/" + step.path, database));
    if (hit) dropped.insert(i);
  }
  return dropped;
}

// What a crash before each step promises: batch k was acknowledged by the
// reply at batchReplies[k]; replies before those answered probes.
class Promises {
 public:
  Promises(const std::vector<Step>& steps, std::size_t batches) : batches_(batches) {
    std::vector<std::size_t> replies;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].kind == Step::reply) replies.push_back(i);
    }
    // At least one reply must come before those of the batches, the answer to a probe. Only the
    // last `batches` replies are kept, so they have to be the final ones in the recording.
    if (replies.size() < batches + 1)
      throw std::runtime_error("fewer replies recorded than exchanges acknowledged");
    replies_.assign(replies.end() - static_cast<std::ptrdiff_t>(batches), replies.end());
  }
  Promise at(std::size_t point) const {
    // Counts the batch replies at steps before `point`, since a crash at a point comes before that
    // step is done. With batch replies at steps 20 and 30, point 20 gives 0 acknowledged and 1
    // sent, point 21 gives 1 and 2, and point 31 gives 2 and 2, as no further batch exists.
    const auto acknowledged = static_cast<std::size_t>(
        std::lower_bound(replies_.begin(), replies_.end(), point) - replies_.begin());
    return {acknowledged, std::min(batches_, acknowledged + 1)};
  }

 private:
  std::size_t batches_;
  std::vector<std::size_t> replies_;
};

// What workers and reports read in common. It holds references only, so the objects in explore()
// must outlive it; forked workers see them through their copy of the parent's memory.
struct Shared {
  const RecordedRun& run;
  const std::vector<Step>& steps;
  const std::set<std::size_t>& dropped;
  const std::vector<PlannedState>& states;
  const Promises& promises;
};

// Lays state `index` out as the home folder `home`, in place of what was
// there.
void layOutState(Model& model, const Shared& shared, std::size_t index,
                 const std::filesystem::path& home) {
  const PlannedState& planned = shared.states[index];
  // The fates settle what became of the steps not yet synced at the crash point.
  const CrashState state =
      model.state(planned.point, fates(model, model.unsynced(planned.point), planned));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  layOut(state, home);
}

Findings checkState(Model& model, const Shared& shared, std::size_t index,
                    const std::filesystem::path& home) {
  layOutState(model, shared, index, home);
  return check(home, shared.run.home, shared.run.batches,
               shared.promises.at(shared.states[index].point));
}

// A worker's share: every jobs-th state from `first`, written to `out`.
void work(const Shared& shared, std::size_t first, std::size_t jobs,
          const std::filesystem::path& folder) {
  Model model(shared.steps, shared.dropped);
  // Closed when this function returns, which matters because the worker then ends with _exit, and
  // that would not flush it.
  std::ofstream out(folder / "results");
  // Striding deals the states out without overlap: with 3 jobs, worker 1 takes 1, 4, 7 and so on.
  for (std::size_t i = first; i < shared.states.size(); i += jobs) {
    const Findings findings = checkState(model, shared, i, folder / "home");
    // read() parses this format: a "state" line with the index and four counts, then one "!" line
    // per violation. Change the two together.
    out << "state " << i << " " << findings.stored << " " << findings.unacknowledged << " "
        << findings.journalLeft << " " << findings.violations.size() << "\n";
    for (const std::string& violation : findings.violations)
      out << "! " << i << " " << violation << "\n";
  }
}

struct Totals {
  std::size_t states = 0, journals = 0, unacknowledged = 0, violating = 0;
  std::map<std::string, std::size_t> kinds;               // violation, ids left out, to states
  std::map<std::size_t, std::vector<std::string>> first;  // a few violating states in full
};

void read(const std::filesystem::path& file, Totals& totals) {
  static const std::regex id("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  static const std::regex digits("[0-9]+");
  std::ifstream file_(file);
  for (std::string line; std::getline(file_, line);) {
    std::istringstream in(line);
    std::string word;
    std::size_t index = 0;
    in >> word;
    if (word == "state") {
      std::size_t stored = 0, unacknowledged = 0, journal = 0, violations = 0;
      in >> index >> stored >> unacknowledged >> journal >> violations;
      ++totals.states;
      totals.journals += journal;
      // Adds one per state however many batches it concerns, as does the next line.
      totals.unacknowledged += unacknowledged > 0;
      totals.violating += violations > 0;
      continue;
    }
    std::string text;
    in >> index;
    // The space after the index stays at the front of the text, which is why the reports print "x"
    // and "found:" with no space of their own.
    std::getline(in, text);
    // Grouped by their words: ids and numbers left out, long ones cut.
    const std::string kind =
        std::regex_replace(std::regex_replace(text, id, "<batch>"), digits, "N");
    // Ids are replaced before digits, or their digits would turn to N first and the id pattern
    // would no longer match. Counted per violation line, so a state that breaks two batches in the
    // same way adds two.
    ++totals.kinds[kind.size() > 60 ? kind.substr(0, 60) + "..." : kind];
    // A few in full, those that lose an acknowledged batch first.
    const bool acknowledged = text.find("acknowledged") != std::string::npos ||
                              (text.find("raw file") != std::string::npos && totals.first.empty());
    // The first three violating states are kept whatever they broke, and up to three more if they
    // concern an acknowledged batch. A state already kept goes on collecting its later violations.
    if (totals.first.size() < 3 || totals.first.count(index) ||
        (acknowledged && totals.first.size() < 6))
      totals.first[index].push_back(text);
  }
}

// Runs the states in `jobs` processes, each with its own copy of the model.
Totals runWorkers(const Shared& shared, const Exploration& exploration) {
  std::vector<pid_t> workers;
  std::cout.flush();  // or each worker would print it again
  for (std::size_t j = 0; j < exploration.jobs; ++j) {
    const std::filesystem::path folder = exploration.work / ("worker-" + std::to_string(j));
    std::filesystem::create_directories(folder);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start a worker");
    if (pid == 0) {
      // The child must not get past this block: an exception is turned into an exit status, and
      // _exit skips the output buffers and exit handlers inherited from the parent.
      int status = 0;
      try {
        work(shared, j, exploration.jobs, folder);
      } catch (const std::exception& error) {
        std::cerr << "worker " << j << ": " << error.what() << "\n";
        status = 1;
      }
      ::_exit(status);
    }
    workers.push_back(pid);
  }
  // Failure is only noted in the loop, so that every worker has been waited for before the throw.
  // A worker killed by a signal counts as failed too.
  bool failed = false;
  for (pid_t pid : workers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  if (failed) throw std::runtime_error("a worker failed");
  Totals totals;
  // Read in worker order, not in order of finishing, so the states picked for a full report do not
  // depend on timing.
  for (std::size_t j = 0; j < exploration.jobs; ++j)
    read(exploration.work / ("worker-" + std::to_string(j)) / "results", totals);
  return totals;
}

const char* kindOf(Step::Kind kind) {
  // Indexed by the enum's value, so the names must stay in the order of Step::Kind.
  static const char* const names[] = {"create", "mkdir", "write",       "resize", "rename",
                                      "unlink", "rmdir", "link",        "fsync",  "fsync folder",
                                      "sync",   "reply", "dropped sync"};
  return names[kind];
}

const char* fateOf(const Fate& fate) {
  // In the order of the values `how` takes, for the same reason.
  static const char* const names[] = {"lost", "kept", "torn", "torn after its first sectors"};
  return names[fate.how];
}

// Prints how state `index` was made and what broke.
void describe(const Shared& shared, std::size_t index, const std::vector<std::string>& violations) {
  // The workers send back only the index and the violations. The fates are worked out again here
  // from the same plan entry, so fates() must give the same answer for the same input.
  Model model(shared.steps, shared.dropped);
  const PlannedState& planned = shared.states[index];
  const std::vector<std::size_t> unsynced = model.unsynced(planned.point);
  const std::map<std::size_t, Fate> chosen = fates(model, unsynced, planned);
  const Promise promise = shared.promises.at(planned.point);
  // The crash comes after this step, so a planned point has to be at least 1.
  const Step& last = shared.steps[planned.point - 1];
  std::cout << "state " << index << ": crash after step " << planned.point - 1 << " ("
            << kindOf(last.kind) << " " << last.path << "), " << promise.acknowledged
            << " batches acknowledged; " << nameOf(planned.choice) << "; " << unsynced.size()
            << " unsynced steps:\n";
  std::size_t shown = 0;
  for (std::size_t i : unsynced) {
    // An unsynced step with no fate chosen for it is reported as lost.
    const auto fate = chosen.find(i);
    const Step& step = shared.steps[i];
    if (++shown > 12) break;
    std::cout << "    step " << i << " " << kindOf(step.kind) << " " << step.path
              << (step.target.empty() ? "" : " -> " + step.target);
    if (step.kind == Step::write)
      std::cout << " (" << step.data->size() << " bytes at " << step.offset << ")";
    std::cout << ": " << (fate == chosen.end() ? "lost" : fateOf(fate->second)) << "\n";
  }
  if (unsynced.size() > 12) std::cout << "    ... and " << unsynced.size() - 12 << " more\n";
  for (const std::string& violation : violations) std::cout << "  found:" << violation << "\n";
}

// Starts the app on states spread over the plan and sends again the batch
// in flight at each crash point (or the last one). True when all held.
bool restarts(const Shared& shared, const Exploration& exploration) {
  if (exploration.restarts == 0) return true;
  Model model(shared.steps, shared.dropped);
  const std::filesystem::path home = exploration.work / "restart" / "home";
  std::size_t acknowledged = 0, failed = 0;
  for (std::size_t k = 0; k < exploration.restarts; ++k) {
    // Takes the middle of each of `restarts` equal slices: 5 restarts over 100 states use 10, 30,
    // 50, 70 and 90. The result stays below the number of states.
    const std::size_t index = (2 * k + 1) * shared.states.size() / (2 * exploration.restarts);
    // Only laid out: the app itself must meet whatever journal is left.
    layOutState(model, shared, index, home);
    Promise promise = shared.promises.at(shared.states[index].point);
    // The batch after the last acknowledged one: the one in flight, or the
    // last when all were acknowledged.
    const bool ok = restartAndSend(exploration.app, home, shared.run.batches[promise.sent - 1]);
    acknowledged += ok;
    // Once the batch has been sent again, it counts as acknowledged as well, so the check now
    // demands everything sent.
    promise.acknowledged = promise.sent;
    Findings findings = check(home, shared.run.home, shared.run.batches, promise);
    // A missing acknowledgement joins the other violations, so the state fails even if its files
    // are in order.
    if (!ok) findings.violations.push_back("the app did not acknowledge the batch sent again");
    test::leftoverTemporaries(layout::dataFolder(home), findings.violations);
    for (const std::string& violation : findings.violations)
      std::cout << "after restart on state " << index << ": " << violation << "\n";
    failed += !findings.violations.empty();
  }
  std::cout << "restarts: the app started on " << exploration.restarts
            << " states, acknowledged the batch sent again " << acknowledged
            << " times; states failing a check afterwards: " << failed << "\n";
  return failed == 0;
}

}  // namespace

// Reads the value of --drop. Drop::none has no spelling here, and a name outside the three throws.
Drop dropOf(const std::string& name) {
  if (name == "month-folder-sync") return Drop::monthFolderSync;
  if (name == "raw-file-sync") return Drop::rawFileSync;
  if (name == "database-sync") return Drop::databaseSync;
  throw std::invalid_argument("--drop takes month-folder-sync, raw-file-sync or database-sync");
}

bool explore(const RecordedRun& run, const Exploration& exploration) {
  const std::vector<Step> steps = crash::steps(run.records, run.home);
  const std::set<std::size_t> dropped = droppedSyncs(steps, exploration.drop);
  // A drop that matches no step would leave the model unchanged and the run would say nothing
  // about that sync, so it stops here.
  if (exploration.drop != Drop::none && dropped.empty())
    throw std::runtime_error("no sync to drop was found");
  const std::vector<PlannedState> states = plan(steps, exploration.states, exploration.seed);
  const Promises promises(steps, run.batches.size());
  const Shared shared{run, steps, dropped, states, promises};
  std::cout << "model: " << steps.size() << " steps, " << dropped.size() << " syncs dropped; seed "
            << exploration.seed << ", " << exploration.jobs << " workers\n";

  const auto started = Clock::now();
  const Totals totals = runWorkers(shared, exploration);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Several states can share a crash point, so the distinct points are counted apart from the
  // states.
  std::set<std::size_t> points;
  for (const PlannedState& state : states) points.insert(state.point);
  std::cout << "states " << totals.states << " at " << points.size() << " crash points, " << seconds
            << " s, " << static_cast<double>(totals.states) / seconds << " states/s\n"
            << "states with a journal left " << totals.journals
            << ", with a batch stored before its "
            << "acknowledgement " << totals.unacknowledged << ", breaking a promise "
            << totals.violating << "\n";
  for (const auto& [kind, n] : totals.kinds) std::cout << "  " << n << " x" << kind << "\n";
  for (const auto& [index, violations] : totals.first) describe(shared, index, violations);
  // Run before the result is formed, so the restarts take place and are reported even when the
  // model already found violations.
  const bool restarted = restarts(shared, exploration);
  return totals.violating == 0 && restarted;
}

}  // namespace dovra::crash
