// Writes a data folder holding a year of a phone's data (bench/year_batches.h)
// the way the receiver writes it: every batch through Storage::ingest, with
// its sync time as the receipt time, so the rows, the raw files and their
// month folders are what a year of syncing leaves. Prints how long it took.
//
//   build/bench/year-data [--phones 2] [--years N] FOLDER [BATCHES]
//
// FOLDER must be new or empty. BATCHES stops early, for a smaller folder.
// With --years N, N years one after the other (from 2024-05-01, 365 days
// each), about 1.5 million samples and 50,000 batches a year and phone.
// With --phones 2 a second phone of the household (bench::kSecondPhone)
// syncs the same years as well, its batches stored in time order among the
// first phone's; BATCHES then counts the batches of both.
// Each ingest syncs its raw file and its commit to disk, as the receiver's
// does; on a disk where that is slow, run it under eatmydata (Debian package
// eatmydata), which turns fsync into nothing and so changes only how long
// it takes, not a byte of what is written.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/year_batches.h"
#include "paths/layout.h"
#include "storage/storage.h"

namespace {

using namespace dovra;
namespace fs = std::filesystem;

int usage() {
  std::fprintf(stderr,
               "usage: year-data [--phones 1|2] [--years N] FOLDER [BATCHES]  (FOLDER new or "
               "empty)\n");
  return 2;
}

// A whole number from 1 to 100, else 0.
int count(const std::string& word) {
  int n = 0;
  for (const char c : word) {
    if (c < '0' || c > '9' || n > 100) return 0;
    n = 10 * n + (c - '0');
  }
  return n <= 100 ? n : 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using Next = std::optional<std::pair<SyncBatch, std::chrono::system_clock::time_point>>;

// The phones' batches merged in receipt order (the first phone's first on a tie).
class Household {
 public:
  Household(int phones, int years) {
    phones_.emplace_back(20240501, bench::kFirstPhone, years);
    if (phones > 1) phones_.emplace_back(20240502, bench::kSecondPhone, years);
    for (auto& phone : phones_) due_.push_back(phone.next());
  }

  Next next() {
    std::size_t first = due_.size();
    for (std::size_t i = 0; i < due_.size(); ++i) {
      if (due_[i] && (first == due_.size() || due_[i]->second < due_[first]->second)) first = i;
    }
    if (first == due_.size()) return std::nullopt;
    Next out = std::move(due_[first]);
    due_[first] = phones_[first].next();
    return out;
  }

 private:
  std::vector<bench::YearBatches> phones_;
  std::vector<Next> due_;
};

int generate(const fs::path& folder, long limit, int phones, int years) {
  std::chrono::system_clock::time_point now;
  Storage storage(folder, [&now] { return now; });
  Household year(phones, years);
  const auto start = std::chrono::steady_clock::now();
  long batches = 0;
  std::size_t sent = 0, deletions = 0;
  while (batches < limit) {
    auto next = year.next();
    if (!next) break;
    now = next->second;
    sent += next->first.samples.size();
    deletions += next->first.deleted.size();
    storage.ingest(encode(next->first));
    if (++batches % 5000 == 0) {
      std::printf("%6ld batches  %8zu samples sent  %7.1f s\n", batches, sent, secondsSince(start));
      std::fflush(stdout);
    }
  }
  const double took = secondsSince(start);
  std::printf(
      "stored %ld batches (%zu samples and %zu deletions sent) in %.1f s, %.2f ms a batch\n",
      batches, sent, deletions, took, 1000 * took / static_cast<double>(batches));
  std::printf("the folder holds %lld samples and %lld tombstones; database %.1f MiB\n",
              static_cast<long long>(storage.sampleCount()),
              static_cast<long long>(storage.tombstoneCount()),
              static_cast<double>(fs::file_size(layout::database(folder))) / (1 << 20));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  int phones = 1, years = 1;
  while (words.size() >= 2 && (words[0] == "--phones" || words[0] == "--years")) {
    if (words[0] == "--phones") phones = words[1] == "2" ? 2 : words[1] == "1" ? 1 : 0;
    if (words[0] == "--years") years = count(words[1]);
    words.erase(words.begin(), words.begin() + 2);
  }
  if (phones == 0 || years == 0 || words.empty() || words.size() > 2) return usage();
  const fs::path folder = words[0];
  if (fs::exists(folder) && (!fs::is_directory(folder) || !fs::is_empty(folder))) return usage();
  const long limit = words.size() == 2 ? std::stol(words[1])
                                       : long{bench::YearBatches::windows()} * phones * years;
  try {
    return generate(folder, limit, phones, years);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "year-data: %s\n", error.what());
    return 1;
  }
}
