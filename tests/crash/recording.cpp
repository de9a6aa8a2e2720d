/*
 * Reads a recording back and turns it into steps over numbered objects, so that a file keeps its
 * identity through renames and links. readRecording() checks that the records are numbered without
 * gaps and that none is cut short. steps() then feeds them in order to one Translator, which keeps
 * two maps, from name to object and from device and inode to object, and updates them as it goes.
 * A record that names something the earlier ones don't account for ends in a runtime_error instead
 * of a guess.
 */
#include "tests/crash/recording.h"

#include <fstream>
#include <stdexcept>
#include <utility>

namespace dovra::crash {
namespace {

std::string read(std::ifstream& in, std::uint64_t size) {
  std::string bytes(size, '\0');
  if (size > 0 && !in.read(bytes.data(), static_cast<std::streamsize>(size)))
    throw std::runtime_error("the recording ends inside a record");
  return bytes;
}

// Follows the records as the file system ran them, to know which object
// each name and each (device, inode) stands for.
class Translator {
 public:
  // Object 0 is the root, known by the empty relative name; objects made later count from 1.
  explicit Translator(std::string root) : root_(std::move(root)) { names_[""] = 0; }

  void add(const Record& record, std::size_t index) {
    const RecordHeader& h = record.header;
    Step step;
    step.record = index;
    switch (h.op) {
      case Op::open:
        return open(record, step);
      case Op::mkdir:
        step.kind = Step::makeFolder;
        step.path = relative(record.path);
        step.object = fresh(h);
        names_[step.path] = step.object;
        return named(std::move(step));
      case Op::write:
      case Op::truncate:
        step.kind = h.op == Op::write ? Step::write : Step::resize;
        step.object = known(h, record.path);
        step.path = nameOf(record.path);
        step.offset = h.offset;
        // Points into the caller's records, so these must outlive the steps and stay where they
        // are.
        step.data = &record.data;
        return steps_.push_back(std::move(step));
      case Op::fsync:
      case Op::fdatasync:
        step.kind = h.flags & kFolder ? Step::syncFolder : Step::syncFile;
        step.object = known(h, record.path);
        step.path = relative(record.path);
        return steps_.push_back(std::move(step));
      case Op::rename:
      case Op::link:
        return rename(record, step);
      case Op::unlink:
      case Op::rmdir:
        step.kind = h.op == Op::unlink ? Step::unlink : Step::removeFolder;
        step.path = relative(record.path);
        // Only the name goes. The entry in objects_ stays, so a write through a descriptor still
        // open after the unlink finds its object.
        names_.erase(step.path);
        return named(std::move(step));
      case Op::syncAll:
        step.kind = Step::syncAll;
        return steps_.push_back(std::move(step));
      case Op::reply:
        step.kind = Step::reply;
        return steps_.push_back(std::move(step));
      case Op::unmodelled:
        throw std::runtime_error("the recording holds an operation the model does not cover: " +
                                 record.path);
    }
    throw std::runtime_error("unknown operation in the recording");
  }

  std::vector<Step> take() { return std::move(steps_); }

 private:
  void open(const Record& record, Step& step) {
    const RecordHeader& h = record.header;
    const std::string path = relative(record.path);
    if (h.flags & kCreated) {
      step.kind = Step::create;
      step.path = path;
      step.object = fresh(h);
      names_[path] = step.object;
      return named(std::move(step));
    }
    const auto name = names_.find(path);
    if (name == names_.end()) throw std::runtime_error("opened what was never made: " + path);
    // The name decides the object, and the device and inode are then tied to it for the writes and
    // syncs that follow. An open that neither creates nor truncates ends without a step.
    objects_[{h.device, h.inode}] = name->second;
    if (h.flags & kTruncated) {
      step.kind = Step::resize;
      step.object = name->second;
      steps_.push_back(std::move(step));
    }
  }

  void rename(const Record& record, Step& step) {
    step.kind = record.header.op == Op::rename ? Step::rename : Step::link;
    step.path = relative(record.path);
    step.target = relative(record.target);
    const auto from = names_.find(step.path);
    if (from == names_.end()) throw std::runtime_error("renamed what was never made: " + step.path);
    const ObjectId object = from->second;
    // The old name goes before the new one is set, so renaming a name to itself keeps it. The
    // object was copied first, as the erase ends the iterator. A link skips the erase and leaves
    // both names on one object.
    if (step.kind == Step::rename) names_.erase(from);
    names_[step.target] = object;
    step.folders.push_back(folderOf(step.target));
    named(std::move(step));
  }

  // A step that changes the entries of the folder its path is in.
  void named(Step step) {
    // The folder of the path goes in front of the target's: moving a/x to b/y gives a, then b.
    // Within one folder the two are equal and the second is dropped.
    step.folders.insert(step.folders.begin(), folderOf(step.path));
    if (step.folders.size() == 2 && step.folders[0] == step.folders[1]) step.folders.pop_back();
    steps_.push_back(std::move(step));
  }

  ObjectId folderOf(const std::string& path) {
    const auto folder = names_.find(parentOf(path));
    if (folder == names_.end()) throw std::runtime_error("no folder known for " + path);
    return folder->second;
  }

  // Replaces an older entry for the pair: a file system may give a deleted file's inode number to
  // a new file, which must not share the old object.
  ObjectId fresh(const RecordHeader& h) { return objects_[{h.device, h.inode}] = next_++; }

  ObjectId known(const RecordHeader& h, const std::string& path) {
    const auto found = objects_.find({h.device, h.inode});
    if (found != objects_.end()) return found->second;
    // Only the root itself is there before the recording starts.
    if (relative(path).empty()) return objects_[{h.device, h.inode}] = 0;
    throw std::runtime_error("a write or sync of a file never opened: " + path);
  }

  // For reports: the name a descriptor had, "(deleted)" and all.
  std::string nameOf(const std::string& path) const {
    return path.starts_with(root_ + "/") ? path.substr(root_.size() + 1) : path;
  }

  std::string relative(const std::string& path) const {
    if (path == root_) return "";
    if (!path.starts_with(root_ + "/"))
      throw std::runtime_error("a name outside the root: " + path);
    return path.substr(root_.size() + 1);
  }

  std::string root_;
  ObjectId next_ = 1;
  std::map<std::string, ObjectId> names_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, ObjectId> objects_;
  std::vector<Step> steps_;
};

}  // namespace

std::vector<Record> readRecording(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<Record> records;
  Record record;
  while (in.read(reinterpret_cast<char*>(&record.header), sizeof record.header)) {
    // The sequence must equal the count read so far, 0 for the first record. It is checked before
    // the three sizes are used to read on.
    if (record.header.sequence != records.size())
      throw std::runtime_error("the recording's records are out of order");
    record.path = read(in, record.header.pathSize);
    record.target = read(in, record.header.targetSize);
    record.data = read(in, record.header.dataSize);
    // The moved-from record is used again in the next round, which sets the header and all three
    // strings anew.
    records.push_back(std::move(record));
  }
  // At a proper end the last read got 0 bytes; a count above 0 means a header cut short.
  if (in.gcount() != 0) throw std::runtime_error("the recording ends inside a record");
  return records;
}

std::map<std::string, std::size_t> countByOperation(const std::vector<Record>& records) {
  static const std::map<Op, std::string> names = {{Op::open, "open"},
                                                  {Op::mkdir, "mkdir"},
                                                  {Op::write, "write"},
                                                  {Op::truncate, "truncate"},
                                                  {Op::rename, "rename"},
                                                  {Op::unlink, "unlink"},
                                                  {Op::rmdir, "rmdir"},
                                                  {Op::fsync, "fsync"},
                                                  {Op::fdatasync, "fdatasync"},
                                                  {Op::syncAll, "sync"},
                                                  {Op::link, "link"},
                                                  {Op::reply, "reply"},
                                                  {Op::unmodelled, "unmodelled"}};
  std::map<std::string, std::size_t> counts;
  for (const Record& record : records) {
    // An operation without an entry makes at() throw std::out_of_range, so a new Op needs a name
    // in the table too.
    std::string name = names.at(record.header.op);
    if (record.header.op == Op::open && (record.header.flags & kCreated)) name += " created";
    ++counts[name];
  }
  return counts;
}

std::vector<Step> steps(const std::vector<Record>& records, const std::string& root) {
  Translator translator(root);
  // Each record is translated against the state the earlier ones left, so they must go in from
  // first to last. The index lets a step point back to its record.
  for (std::size_t i = 0; i < records.size(); ++i) translator.add(records[i], i);
  return translator.take();
}

}  // namespace dovra::crash
