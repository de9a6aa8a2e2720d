#include "tests/crash/state_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "link/crypto.h"
#include "link/data_folder.h"
#include "tests/support/files.h"
#include "tests/support/inspector.h"

namespace dovra::crash {
namespace {

using test::Inspector;

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string());
    }
    done += static_cast<std::size_t>(written);
  }
  ::close(fd);
}

std::size_t number(const std::optional<std::string>& text) {
  return text ? static_cast<std::size_t>(std::stoull(*text)) : 0;
}

class Checker {
 public:
  Checker(Inspector& db, const std::filesystem::path& home, const std::string& recordedHome,
          const std::vector<SentBatch>& batches, const Promise& promise, Findings& findings)
      : db_(db),
        home_(home),
        recordedHome_(recordedHome),
        batches_(batches),
        promise_(promise),
        findings_(findings) {
    for (std::size_t i = 0; i < batches.size(); ++i) index_[batches[i].id] = i;
  }

  void run() {
    // The schema is made one table at a time; a restarted app makes what a
    // crash left out, and until a batch is stored no table must be there.
    for (const Inspector::Row& row : db_.rows("SELECT name FROM sqlite_master WHERE type='table'"))
      tables_.insert(row[0].value_or(""));
    std::string integrity;
    for (const Inspector::Row& row : db_.rows("PRAGMA integrity_check"))
      integrity += (integrity.empty() ? "" : "; ") + row[0].value_or("");
    if (integrity != "ok") fail("integrity_check: " + integrity);
    std::map<std::string, std::size_t> samples = groups("samples"),
                                       tombstones = groups("deleted_samples");
    std::vector<bool> stored(batches_.size(), false);
    const std::vector<Inspector::Row> rows =
        tables_.count("ingest_batches") ? db_.rows(
                                              "SELECT batch_id, sample_count, deleted_count, "
                                              "raw_path, sha256 FROM ingest_batches")
                                        : std::vector<Inspector::Row>{};
    for (const Inspector::Row& r : rows) {
      const std::string id = r[0].value_or("");
      const auto known = index_.find(id);
      if (known == index_.end() || known->second >= promise_.sent) {
        fail("batch row " + id + " of a batch not yet sent");
        continue;
      }
      stored[known->second] = true;
      ++findings_.stored;
      if (known->second >= promise_.acknowledged) ++findings_.unacknowledged;
      row(batches_[known->second], r, samples[id], tombstones[id]);
      samples.erase(id);
      tombstones.erase(id);
    }
    for (const auto& [id, n] : samples)
      fail(std::to_string(n) + " samples of " + id + " without its batch row");
    for (const auto& [id, n] : tombstones)
      fail(std::to_string(n) + " tombstones of " + id + " without its batch row");
    for (std::size_t i = 0; i < promise_.acknowledged; ++i) {
      if (!stored[i]) fail("acknowledged batch " + batches_[i].id + " is missing");
    }
  }

 private:
  void fail(std::string what) {
    std::replace(what.begin(), what.end(), '\n', ' ');
    findings_.violations.push_back(std::move(what));
  }

  std::map<std::string, std::size_t> groups(const std::string& table) {
    std::map<std::string, std::size_t> counts;
    if (!tables_.count(table)) return counts;
    for (const Inspector::Row& row :
         db_.rows("SELECT batch_id, count(*) FROM " + table + " GROUP BY batch_id"))
      counts[row[0].value_or("")] = number(row[1]);
    return counts;
  }

  void row(const SentBatch& batch, const Inspector::Row& r, std::size_t samples,
           std::size_t tombstones) {
    if (number(r[1]) != batch.samples || number(r[2]) != batch.deletions)
      fail("wrong counts in the row of " + batch.id);
    if (samples != batch.samples || tombstones != batch.deletions) {
      fail("partial batch " + batch.id + ": " + std::to_string(samples) + " samples, " +
           std::to_string(tombstones) + " tombstones");
    }
    // Rows from the recorded run name its home; a restarted app names its own.
    const std::string rawPath = r[3].value_or("");
    std::filesystem::path raw;
    if (rawPath.starts_with(recordedHome_ + "/")) {
      raw = home_ / rawPath.substr(recordedHome_.size() + 1);
    } else if (rawPath.starts_with(home_.string() + "/")) {
      raw = rawPath;
    } else {
      fail("raw path of " + batch.id + " outside the home folder: " + rawPath);
      return;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(raw, error)) {
      fail("raw file of " + batch.id + " is missing");
    } else if (test::readFile(raw) != batch.bytes) {
      fail("raw file of " + batch.id + " differs from what was sent (" +
           std::to_string(std::filesystem::file_size(raw, error)) + " of " +
           std::to_string(batch.bytes.size()) + " bytes)");
    }
    if (r[4].value_or("") != crypto::hex(crypto::sha256(view(batch.bytes))))
      fail("digest of " + batch.id);
  }

  Inspector& db_;
  const std::filesystem::path& home_;
  const std::string& recordedHome_;
  const std::vector<SentBatch>& batches_;
  const Promise& promise_;
  Findings& findings_;
  std::map<std::string, std::size_t> index_;
  std::set<std::string> tables_;
};

}  // namespace

void layOut(const CrashState& state, const std::filesystem::path& root) {
  // The map is in name order, so every folder comes before what it holds.
  for (const auto& [name, entry] : state) {
    const std::filesystem::path path = root / name;
    if (entry.folder) {
      if (::mkdir(path.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + path.string() + ": " + std::strerror(errno));
    } else {
      writeFile(path, *entry.bytes);
    }
  }
}

Findings check(const std::filesystem::path& home, const std::string& recordedHome,
               const std::vector<SentBatch>& batches, const Promise& promise) {
  Findings findings;
  const std::filesystem::path data = layout::dataFolder(home);
  const std::filesystem::path database = layout::database(data);
  std::error_code error;
  findings.journalLeft = std::filesystem::exists(database.string() + "-journal", error);
  if (!std::filesystem::exists(database, error)) {
    if (promise.acknowledged > 0) findings.violations.push_back("the database is missing");
    return findings;
  }
  try {
    Inspector db(database);
    Checker(db, home, recordedHome, batches, promise, findings).run();
  } catch (const std::runtime_error& failure) {
    std::string what = std::string("cannot read the database: ") + failure.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    findings.violations.push_back(std::move(what));
  }
  return findings;
}

}  // namespace dovra::crash
