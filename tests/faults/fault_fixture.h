#pragma once

// A receiver on an ephemeral loopback port, fed through the real sender, with
// a second SQLite connection to look at what it stored. The batches it makes
// give every sample and tombstone a uuid that begins with the batch id, so
// one batch never replaces another's rows and "whole" can be checked by uuid.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/sender.h"
#include "paths/layout.h"
#include "receiver/receiver.h"
#include "tests/support/batches.h"
#include "tests/support/files.h"
#include "tests/support/inspector.h"
#include "tests/support/recorder.h"
#include "tests/support/temp_dir.h"

namespace dovra::faults {

using test::readFile;

// A batch of `samples` samples and two deletions; `padding` bytes of
// metadata per sample make it as large as a test needs.
inline std::string batch(const std::string& id, std::size_t samples, std::size_t padding = 0) {
  return test::batchJson(id, {.samples = samples, .deletions = 2, .padding = padding});
}

// 2025-01-31T23:30:00Z: batches go to the month folder 2025/01.
inline constexpr std::int64_t kJanuary = 1738366200;
inline constexpr std::chrono::year_month kJanuaryMonth = std::chrono::year{2025} / 1;

class FaultFixture : public ::testing::Test {
 protected:
  static constexpr const char* kFailed = "status writeFailed";
  static constexpr const char* kConnected = "status connected";

  // Replaces any earlier receiver (and its record of reports).
  void start(const std::filesystem::path& data) {
    receiver_.reset();
    recorder_ = std::make_unique<test::Recorder>();
    data_ = data;
    ReceiverOptions options;
    options.port = 0;
    options.clock = [this] { return clock(); };
    receiver_ = Receiver::make(executor_, data, key_, std::move(options));
    recorder_->attach(*receiver_);
    receiver_->start();
    ASSERT_EQ(recorder_->waitFor(3).size(), 3u);
  }

  void setNow(std::int64_t secondsSinceEpoch) { now_ = secondsSinceEpoch; }

  // What the data folder does with `json` now, seen from a storage of its
  // own on the same folder at the receiver's time: the failure that the
  // receiver met too, since it tells nobody why.
  std::optional<DovraError> refusal(const std::string& json) {
    try {
      Storage storage(data_, [this] { return clock(); });
      storage.ingest(view(json));
    } catch (const DovraError& error) {
      return error;
    }
    return std::nullopt;
  }
  void expectRefusal(const std::string& json, DovraError::Kind kind, DovraError::Reason reason) {
    const std::optional<DovraError> error = refusal(json);
    ASSERT_TRUE(error) << "stored";
    EXPECT_EQ(error->kind(), kind) << error->what();
    EXPECT_EQ(error->reason(), reason) << error->what() << ", not " << describe(reason);
  }

  // True when the receiver acknowledged exactly these bytes.
  bool deliver(const std::string& json) {
    DovraLink::SendOptions options;
    options.port = receiver_->port();
    return DovraLink::send(executor_, "127.0.0.1", DovraLink::keyText(key_), view(json), options)
        .get();
  }

  // The last status the receiver reported. The report is made before the
  // connection closes, so it is in place once deliver() returns.
  std::string status() {
    const auto events = recorder_->events();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->rfind("status ", 0) == 0) return *it;
    }
    return "";
  }

  // Column 0 of the first row, "" for none; SQLite's message when it fails.
  std::string query(const std::string& sql, const std::string& argument = "") {
    try {
      const std::vector<std::string> arguments =
          argument.empty() ? std::vector<std::string>{} : std::vector<std::string>{argument};
      return test::Inspector::reading(data_).value(sql, arguments).value_or("");
    } catch (const std::runtime_error& error) {
      return error.what();
    }
  }

  // The batch row, all `samples` samples and both tombstones of `id`, found
  // by uuid and still naming it; or none of them.
  void expectWhole(const std::string& id, std::size_t samples) {
    EXPECT_EQ(query("SELECT sample_count FROM ingest_batches WHERE batch_id=?", id),
              std::to_string(samples))
        << id;
    EXPECT_EQ(query("SELECT count(*) FROM samples WHERE uuid LIKE ?||'-s%' AND batch_id=?1", id),
              std::to_string(samples))
        << id;
    EXPECT_EQ(
        query("SELECT count(*) FROM deleted_samples WHERE uuid LIKE ?||'-d%' AND batch_id=?1", id),
        "2")
        << id;
  }
  void expectAbsent(const std::string& id) {
    EXPECT_EQ(query("SELECT count(*) FROM ingest_batches WHERE batch_id=?", id), "0") << id;
    EXPECT_EQ(query("SELECT count(*) FROM samples WHERE batch_id=?", id), "0") << id;
    EXPECT_EQ(query("SELECT count(*) FROM deleted_samples WHERE batch_id=?", id), "0") << id;
  }
  void expectIntact() { EXPECT_EQ(query("PRAGMA integrity_check"), "ok"); }

  std::filesystem::path database() const { return layout::database(data_); }
  std::filesystem::path month(std::chrono::year_month month = kJanuaryMonth) const {
    return layout::rawMonth(data_, month);
  }
  std::filesystem::path rawFile(const std::string& id,
                                std::chrono::year_month month = kJanuaryMonth) const {
    return layout::rawFile(data_, month, id);
  }

  // Declared first, so it goes last, after everything that runs on it.
  Executor executor_;
  test::TempDir folder_;
  LinkKey key_ = crypto::randomKey();
  std::unique_ptr<test::Recorder> recorder_;
  std::filesystem::path data_;
  std::shared_ptr<Receiver> receiver_;

 private:
  std::chrono::system_clock::time_point clock() const {
    return std::chrono::system_clock::time_point{} + std::chrono::seconds(now_.load());
  }

  std::atomic<std::int64_t> now_{kJanuary};
};

inline constexpr const char* kFirst = "0a5e7c1d-1111-4b2c-9d3e-000000000001";
inline constexpr const char* kSecond = "0a5e7c1d-2222-4b2c-9d3e-000000000002";

}  // namespace dovra::faults
