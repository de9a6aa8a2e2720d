#pragma once

// A recording read back, and turned into the steps the persistence model
// works on: names relative to the root, files and folders as numbered
// objects that live from their creation to their last name's removal.
//
// Failures: readRecording and steps() throw std::runtime_error for a file
// that cannot be read or a recording the model cannot follow.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/crash/recording_format.h"

namespace dovra::crash {

struct Record {
  RecordHeader header;
  std::string path, target, data;
};

std::vector<Record> readRecording(const std::filesystem::path& file);

// How many records there are of each operation, as "open created", "write"
// and so on, for comparing with a system-call trace.
std::map<std::string, std::size_t> countByOperation(const std::vector<Record>& records);

// The folder that holds `path` (relative to the root); "" for the root.
inline std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

using ObjectId = std::size_t;  // 0 is the root folder, which always exists

struct Step {
  enum Kind {
    create,      // file `object` made at `path`
    makeFolder,  // folder `object` made at `path`
    write,       // `data` at `offset` of `object`
    resize,      // `object`'s size set to `offset`
    rename,      // `path` to `target`
    unlink,      // `path`'s entry removed
    removeFolder,
    link,        // `target` made a second name of what `path` names
    syncFile,    // data and size of `object` made durable
    syncFolder,  // entries in folder `object` made durable
    syncAll,
    reply,    // an acknowledgement left
    dropped,  // a sync that a run treats as never made
  };
  Kind kind = create;
  ObjectId object = 0;
  std::string path, target;  // relative to the root; "" is the root
  std::int64_t offset = 0;
  const std::string* data = nullptr;  // points into the records
  // The folders whose entries this step changes (one, or two for a rename
  // between folders), as objects.
  std::vector<ObjectId> folders;
  std::size_t record = 0;  // where it came from, for reports
};

// The steps of `records` below `root`, in order. Throws when the recording
// holds an operation the model does not cover.
std::vector<Step> steps(const std::vector<Record>& records, const std::string& root);

}  // namespace dovra::crash
