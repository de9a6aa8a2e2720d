// The receiving end of one request without the network: the input's first
// byte chooses a mode, the rest is a plaintext. It is sealed with a fixed
// key and opened again (a tampering mode flips one bit of the box first,
// which must make the box fail to open), then a non-empty plaintext goes to
// Storage::ingest on a scratch database. After every input the schema's
// invariants must hold: no uuid is both live and deleted, and every row of
// samples and deleted_samples names a batch row. What a batch row counts is
// no invariant (later batches take rows over), so it is not checked.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "link/crypto.h"
#include "link/records.h"
#include "link/sealed_box.h"
#include "storage/storage.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using dovra::Bytes;
using dovra::ByteView;

// A scratch database is dropped and made anew after this many inputs, so
// that the raw archive stays small and early rows cannot mask later faults
// for the whole run.
constexpr int kInputsPerDatabase = 1000;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "ingest_fuzz: %s\n", what.c_str());
  std::abort();
}

const dovra::LinkKey& fixedKey() {
  static const dovra::LinkKey key = [] {
    dovra::LinkKey bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 7);
    return bytes;
  }();
  return key;
}

// Memory-backed when the system offers it: every ingest syncs the disk
// several times, and the fuzzer is after logic, not durability.
std::filesystem::path scratchParent() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

class Scratch {
 public:
  Scratch() { renew(); }

  dovra::Storage& storage() {
    if (++inputs_ > kInputsPerDatabase) {
      if (storage_->run("PRAGMA integrity_check") != "ok") fault("integrity_check failed");
      renew();
    }
    return *storage_;
  }

 private:
  void renew() {
    storage_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_.path() / "data", ignored);
    // One fixed receipt time: all raw files share a month folder.
    const auto at = std::chrono::sys_days(std::chrono::year(2024) / 5 / 5) + std::chrono::hours(14);
    storage_ = std::make_unique<dovra::Storage>(folder_.path() / "data", [at] { return at; });
    inputs_ = 1;
  }

  dovra::test::TempDir folder_{scratchParent()};
  // Declared after the folder, so it closes before the folder goes.
  std::unique_ptr<dovra::Storage> storage_;
  int inputs_ = 0;
};

std::string count(dovra::Storage& storage, const std::string& sql) {
  return storage.run(sql).value_or("NULL");
}

void checkInvariants(dovra::Storage& storage) {
  if (count(storage, "SELECT count(*) FROM samples JOIN deleted_samples USING (uuid)") != "0") {
    fault("a uuid is both live and deleted");
  }
  for (const char* table : {"samples", "deleted_samples"}) {
    const std::string orphans =
        count(storage, std::string("SELECT count(*) FROM ") + table +
                           " WHERE batch_id NOT IN (SELECT batch_id FROM ingest_batches)");
    if (orphans != "0") fault(std::string(table) + " has a row of no stored batch");
  }
}

// A stored batch has its row, with the digest and the raw file of exactly
// the bytes that were given.
void checkStored(dovra::Storage& storage, ByteView plaintext) {
  const std::string id = dovra::decode<dovra::SyncBatch>(plaintext).batchId;
  const auto digest = storage.run("SELECT sha256 FROM ingest_batches WHERE batch_id=?", {id});
  if (digest != dovra::crypto::hex(dovra::crypto::sha256(plaintext)))
    fault("the batch row's digest differs");
  const auto raw = storage.run("SELECT raw_path FROM ingest_batches WHERE batch_id=?", {id});
  if (!raw || dovra::test::readFile(*raw) != dovra::text(plaintext))
    fault("the raw file differs from the batch");
}

// A refused batch leaves no batch row behind and no transaction open.
void checkRefused(dovra::Storage& storage, const std::string& batchesBefore) {
  if (count(storage, "SELECT count(*) FROM ingest_batches") != batchesBefore) {
    fault("a refused batch changed the batch rows");
  }
  try {
    storage.run("BEGIN");
  } catch (const dovra::DovraError&) {
    fault("a refused batch left its transaction open");
  }
  storage.run("ROLLBACK");
}

void ingest(dovra::Storage& storage, ByteView plaintext) {
  const std::string before = count(storage, "SELECT count(*) FROM ingest_batches");
  std::optional<dovra::IngestOutcome> outcome;
  // Exactly the failure that ingest may raise; anything else escapes and
  // stops the fuzzer.
  try {
    outcome = storage.ingest(plaintext);
  } catch (const dovra::DovraError&) {
  }
  if (!outcome) return checkRefused(storage, before);
  const bool again = outcome->status == dovra::IngestOutcome::alreadyStored;
  if (again && count(storage, "SELECT count(*) FROM ingest_batches") != before) {
    fault("an already stored batch changed the batch rows");
  }
  checkStored(storage, plaintext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  if (size == 0) return -1;
  const std::uint8_t mode = data[0];
  const ByteView plaintext(data + 1, size - 1);

  std::optional<Bytes> box = dovra::DovraLink::seal(plaintext, fixedKey());
  if (!box) fault("sealing failed");
  const bool tamper = (mode & 7) == 7;
  if (tamper) {
    const std::size_t at = (std::size_t{mode} >> 3) * 7919 % box->size();
    (*box)[at] ^= static_cast<std::uint8_t>(1u << ((mode >> 3) & 7));
  }
  const std::optional<Bytes> opened = dovra::DovraLink::open(*box, fixedKey());
  if (tamper) {
    if (opened) fault("a box with a flipped bit opened");
    return 0;
  }
  if (!opened || !std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end())) {
    fault("a sealed box did not open to its plaintext");
  }

  dovra::Storage& storage = scratch.storage();
  // An empty plaintext is a probe: the receiver stores nothing for it.
  if (!opened->empty()) ingest(storage, *opened);
  checkInvariants(storage);
  return 0;
}
