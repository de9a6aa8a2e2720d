/*
 * Writes a modelled disk state out as real files, and compares the database and raw files under a
 * home folder with the batches that were sent. The two halves share nothing but the folder on
 * disk. The check matches batch rows to sent batches by id and judges each by its position in the
 * sending order. A failed comparison becomes a line of text in the findings and the check goes on;
 * an exception from a query ends it.
 */
#include "tests/crash/state_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "paths/layout.h"
#include "tests/support/inspector.h"
#include "tests/support/stored_batches.h"

namespace dovra::crash {
namespace {

using test::Inspector;

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  // One write() may take only part of the bytes, so this goes on from where it stopped. A result
  // of 0 counts as failure, or the loop could spin forever; empty `bytes` leave an empty file.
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

// Keeps references to its arguments, so they must outlive it. Good for one run(), since the counts
// in the findings add up.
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
    test::integrityHolds(db_, findings_.violations);
    test::BatchCounts samples = counts("samples"), tombstones = counts("deleted_samples");
    std::vector<bool> stored(batches_.size(), false);
    const std::vector<test::BatchRow> rows =
        tables_.count("ingest_batches") ? test::batchRows(db_) : std::vector<test::BatchRow>{};
    for (const test::BatchRow& r : rows) {
      const auto known = index_.find(r.id);
      // Positions count from 0: with 2 acknowledged and 3 sent, position 1 must be stored, 2 may
      // be and counts as unacknowledged, and 3 is a violation. A refused row leaves its counts in
      // the maps, so they still reach orphans().
      if (known == index_.end() || known->second >= promise_.sent) {
        fail("batch row " + r.id + " of a batch not yet sent");
        continue;
      }
      stored[known->second] = true;
      ++findings_.stored;
      if (known->second >= promise_.acknowledged) ++findings_.unacknowledged;
      row(batches_[known->second], r, samples[r.id], tombstones[r.id]);
      samples.erase(r.id);
      tombstones.erase(r.id);
    }
    test::orphans(samples, tombstones, findings_.violations);
    for (std::size_t i = 0; i < promise_.acknowledged; ++i) {
      if (!stored[i]) fail("acknowledged batch " + batches_[i].id + " is missing");
    }
  }

 private:
  void fail(std::string what) { findings_.violations.push_back(std::move(what)); }

  // A missing table counts as empty, as querying it would fail and end the check. Needs tables_
  // filled first.
  test::BatchCounts counts(const std::string& table) {
    return tables_.count(table) ? test::countsByBatch(db_, table) : test::BatchCounts{};
  }

  void row(const SentBatch& batch, const test::BatchRow& r, std::size_t samples,
           std::size_t tombstones) {
    test::wholeBatch(r, batch.samples, batch.deletions, samples, tombstones, findings_.violations);
    // Rows from the recorded run name its home; a restarted app names its own.
    std::filesystem::path raw;
    // The slash keeps siblings out: with home /a/rec, the path /a/rec2/x does not match. Cutting
    // it off too leaves a relative rest; with a leading slash, operator/ would discard home_.
    if (r.rawPath.starts_with(recordedHome_ + "/")) {
      raw = home_ / r.rawPath.substr(recordedHome_.size() + 1);
    } else if (r.rawPath.starts_with(home_.string() + "/")) {
      raw = r.rawPath;
    } else {
      return fail("raw path of " + batch.id + " outside the home folder: " + r.rawPath);
    }
    test::sameRawFile(r, raw, batch.bytes, batch.sha256, findings_.violations);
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
  // Looked for before the database is opened, since opening it can roll the journal back and
  // delete it.
  findings.journalLeft = std::filesystem::exists(database.string() + "-journal", error);
  // A database may be absent as long as nothing was acknowledged, because the crash may have come
  // before it was made.
  if (!std::filesystem::exists(database, error)) {
    if (promise.acknowledged > 0) findings.violations.push_back("the database is missing");
    return findings;
  }
  try {
    Inspector db(database);
    Checker(db, home, recordedHome, batches, promise, findings).run();
  } catch (const std::runtime_error& failure) {
    // Violations found before the exception stay, as the Checker writes straight into `findings`.
    findings.violations.push_back(std::string("cannot read the database: ") + failure.what());
  }
  // One line each: a torn database may yield any text.
  for (std::string& violation : findings.violations)
    std::replace(violation.begin(), violation.end(), '\n', ' ');
  return findings;
}

}  // namespace dovra::crash
