/*
 * Computes what a disk could hold after a crash at a chosen point of the recorded steps. The Model
 * constructor finds, once, the sync that makes each step durable, and unsynced lists the steps
 * still open at a point so that a caller can pick their fates. With those, state replays the
 * surviving name changes into a tree of paths and joins file bytes to it by object id. The bytes
 * come from a cursor that only moves forward, folding synced content into synced_ and keeping the
 * rest in pending_.
 */
#include "tests/crash/persistence.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace dovra::crash {
namespace {

constexpr std::size_t kSector = 512;
// Is below no crash point, so a step whose sync never comes stays unsynced at every point.
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

bool isContent(Step::Kind kind) { return kind == Step::write || kind == Step::resize; }

bool isName(Step::Kind kind) {
  return kind == Step::create || kind == Step::makeFolder || kind == Step::rename ||
         kind == Step::unlink || kind == Step::removeFolder || kind == Step::link;
}

// Depends on x alone, so a torn write loses the same sectors each time its seed is used.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The slash keeps siblings apart: "ab/x" starts with "a" but is not inside it.
bool within(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The names that survive, as name to (object, is a folder).
using Tree = std::map<std::string, std::pair<ObjectId, bool>>;

void applyName(Tree& tree, const Step& step) {
  const std::string parent = parentOf(step.kind == Step::link ? step.target : step.path);
  const auto folder = tree.find(parent);
  const bool parentThere = parent.empty() || (folder != tree.end() && folder->second.second);
  switch (step.kind) {
    case Step::create:
    case Step::makeFolder:
      if (parentThere) tree[step.path] = {step.object, step.kind == Step::makeFolder};
      return;
    case Step::unlink:
    case Step::removeFolder: {
      tree.erase(step.path);
      return;
    }
    case Step::link: {
      const auto from = tree.find(step.path);
      if (from != tree.end() && parentThere) tree[step.target] = from->second;
      return;
    }
    case Step::rename: {
      const auto from = tree.find(step.path);
      const std::string toParent = parentOf(step.target);
      const auto to = tree.find(toParent);
      if (from == tree.end() || (!toParent.empty() && (to == tree.end() || !to->second.second)))
        return;
      // A folder takes what is inside it along.
      Tree moved;
      // The whole tree is scanned because names inside a folder need not follow it directly: "a-b"
      // sorts between "a" and "a/x". Entries wait in `moved` so that the loop cannot meet a name
      // it has just inserted.
      for (auto it = tree.begin(); it != tree.end();) {
        if (it->first == step.path || within(it->first, step.path)) {
          moved[step.target + it->first.substr(step.path.size())] = it->second;
          it = tree.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& [name, what] : moved) tree[name] = what;
      return;
    }
    default:
      return;
  }
}

}  // namespace

Model::Model(std::vector<Step> steps, const std::set<std::size_t>& dropped)
    : steps_(std::move(steps)), durableAt_(steps_.size(), kNever) {
  // Walking backwards, the next sync of each file and folder, and of all.
  std::map<ObjectId, std::size_t> nextFileSync, nextFolderSync;
  std::size_t nextSyncAll = kNever;
  for (std::size_t i = steps_.size(); i-- > 0;) {
    Step& step = steps_[i];
    // A dropped sync is skipped before it enters the maps, so earlier steps wait for the next real
    // one, and its changed kind keeps advance from flushing at it.
    if (dropped.count(i)) {
      step.kind = Step::dropped;
      durableAt_[i] = i;
      continue;
    }
    const auto next = [&](std::map<ObjectId, std::size_t>& syncs, ObjectId object) {
      const auto found = syncs.find(object);
      return std::min(found == syncs.end() ? kNever : found->second, nextSyncAll);
    };
    if (step.kind == Step::syncFile) nextFileSync[step.object] = i;
    if (step.kind == Step::syncFolder) nextFolderSync[step.object] = i;
    if (step.kind == Step::syncAll) nextSyncAll = i;
    if (isContent(step.kind)) durableAt_[i] = next(nextFileSync, step.object);
    if (isName(step.kind)) {
      std::size_t at = 0;
      // The latest folder sync counts: a rename whose two folders are synced at steps 7 and 9 gets
      // 9, so it is still open for a crash before step 9 and durable from point 10.
      for (ObjectId folder : step.folders) at = std::max(at, next(nextFolderSync, folder));
      durableAt_[i] = at;
    }
    if (!isContent(step.kind) && !isName(step.kind)) durableAt_[i] = i;
  }
}

std::vector<std::size_t> Model::unsynced(std::size_t point) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < point && i < steps_.size(); ++i) {
    const Step::Kind kind = steps_[i].kind;
    if ((isContent(kind) || isName(kind)) && !durable(i, point)) found.push_back(i);
  }
  return found;
}

// `size` is the length that survives, and `bytes` may run past it or fall short until the caller
// resizes it after the last step. That is how a write's growth and its bytes can survive
// separately.
void Model::apply(std::string& bytes, const Step& step, const Fate& fate, std::uint64_t& size) {
  const auto offset = static_cast<std::size_t>(step.offset);
  if (step.kind == Step::resize) {
    if (fate.how == Fate::lost) return;
    bytes.resize(offset);
    size = offset;
    return;
  }
  const std::string& data = *step.data;
  const std::size_t end = offset + data.size();
  if (fate.grown || fate.how == Fate::whole) size = std::max<std::uint64_t>(size, end);
  if (fate.how == Fate::lost) return;
  if (bytes.size() < end) bytes.resize(end);
  // A write of 1000 bytes at offset 700 ends at 1700 and touches sectors 1 to 3, so count is 3. A
  // prefix seed of 6 gives keep = 6 % 4 = 2: bytes 700 to 1535 are copied and the rest stay as
  // they were.
  const std::size_t first = offset / kSector, last = (end - 1) / kSector;
  const std::size_t count = last - first + 1;
  const std::size_t keep = fate.how == Fate::prefix ? fate.seed % (count + 1) : count;
  for (std::size_t s = first; s <= last; ++s) {
    const std::size_t k = s - first;
    if (fate.how == Fate::prefix && k >= keep) break;
    if (fate.how == Fate::torn && (mix(fate.seed * 1000003ull + k) & 1) == 0) continue;
    const std::size_t from = std::max(offset, s * kSector), to = std::min(end, (s + 1) * kSector);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(from - offset),
              data.begin() + static_cast<std::ptrdiff_t>(to - offset),
              bytes.begin() + static_cast<std::ptrdiff_t>(from));
  }
}

void Model::advance(std::size_t point) {
  // Content flushed into synced_ has left pending_ and cannot be taken out again.
  if (point < cursor_) throw std::logic_error("crash points must not go back");
  const Fate whole{.how = Fate::whole};
  const auto flush = [&](ObjectId object) {
    std::string& bytes = synced_[object];
    std::uint64_t size = bytes.size();
    for (std::size_t i : pending_[object]) apply(bytes, steps_[i], whole, size);
    bytes.resize(size);
    pending_[object].clear();
  };
  for (; cursor_ < point && cursor_ < steps_.size(); ++cursor_) {
    const Step& step = steps_[cursor_];
    if (isContent(step.kind)) pending_[step.object].push_back(cursor_);
    if (step.kind == Step::syncFile && pending_.count(step.object)) flush(step.object);
    if (step.kind == Step::syncAll) {
      for (auto& [object, list] : pending_) flush(object);
    }
  }
}

CrashState Model::state(std::size_t point, const std::map<std::size_t, Fate>& fates) {
  advance(point);
  const auto fateOf = [&](std::size_t i) {
    const auto found = fates.find(i);
    return found == fates.end() ? Fate{} : found->second;
  };
  Tree tree;
  for (std::size_t i = 0; i < point && i < steps_.size(); ++i) {
    if (isName(steps_[i].kind) && (durable(i, point) || fateOf(i).how != Fate::lost))
      applyName(tree, steps_[i]);
  }
  CrashState state;
  for (const auto& [name, what] : tree) {
    Entry& entry = state[name];
    entry.folder = what.second;
    if (entry.folder) continue;
    const auto pending = pending_.find(what.first);
    const std::string& synced = synced_[what.first];
    if (pending == pending_.end() || pending->second.empty()) {
      entry.bytes = &synced;
      continue;
    }
    entry.own = synced;
    std::uint64_t size = synced.size();
    for (std::size_t i : pending->second) apply(entry.own, steps_[i], fateOf(i), size);
    entry.own.resize(size);
    // The pointer leads into this map's own node: moving the CrashState keeps it valid, but a copy
    // would still point at the original's bytes.
    entry.bytes = &entry.own;
  }
  return state;
}

}  // namespace dovra::crash
