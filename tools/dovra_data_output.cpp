/*
 * Holds the terminal and output folder helpers of the commands. Progress counts work in advance(),
 * which decides when draw() may repaint the line, and its destructor wipes it. prepareOutput vets
 * a folder before creating it, and humanSize formats byte counts.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "storage/folders.h"
#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

using namespace std::chrono_literals;

constexpr int kBarWidth = 30;
// Looking at the clock for every row would cost more than the row, so it is
// looked at about a thousand times over the whole work.
constexpr std::uint64_t kChecks = 1000;

}  // namespace

Progress::Progress(std::string label, std::uint64_t total)
    : label_(std::move(label)),
      total_(total),
      checkEvery_(std::max<std::uint64_t>(1, total / kChecks)),
      terminal_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  // Returns to the start of the line and erases it, but only if a bar was drawn, so redirected
  // output gets no escape codes.
  if (drawn_) std::fputs("\r\033[K", stderr);
}

void Progress::advance(std::uint64_t by) {
  done_ += by;
  sinceCheck_ += by;
  if (!terminal_ || sinceCheck_ < checkEvery_) return;
  sinceCheck_ = 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < 1s || now - lastDraw_ < 100ms) return;
  lastDraw_ = now;
  draw();
}

void Progress::draw() {
  // Capped because more steps than announced would make the count of dashes below negative, and
  // the cast would turn that into a huge length.
  const std::uint64_t done = std::min(done_, total_);
  // 500 of 2000 is a share of 0.25: 7 of the 30 places are filled (7.5 cut down) and 25% is shown.
  // A total of 0 counts as finished.
  const double share = total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  const int filled = static_cast<int>(share * kBarWidth);
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBarWidth - filled), '-');
  std::fprintf(stderr, "\r%s [%s] %3d%%  %llu of %llu\033[K", label_.c_str(), bar.c_str(),
               static_cast<int>(share * 100), static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total_));
  std::fflush(stderr);
  drawn_ = true;
}

void prepareOutput(const std::filesystem::path& folder, const std::filesystem::path& data) {
  // Checked before anything is created, so a refused folder leaves no trace in the data folder.
  if (liesInside(folder, data)) {
    throw Failure(folder.string() + " is inside the data folder " + data.string() +
                  "; name a folder outside it");
  }
  const auto status = std::filesystem::status(folder);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status)) {
      throw Failure(folder.string() + " exists and is not a folder");
    }
    if (!std::filesystem::is_empty(folder)) {
      throw Failure(folder.string() + " is not empty; name a new or an empty folder");
    }
  }
  createFoldersDurably(folder);
}

std::string humanSize(std::uintmax_t bytes) {
  constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double size = static_cast<double>(bytes);
  std::size_t unit = 0;
  // 1536 bytes become "1.5 KiB" after one division. TiB is the last unit, so larger sizes just get
  // a larger number.
  while (size >= 1024 && unit + 1 < std::size(kUnits)) {
    size /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%ju bytes", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", size, kUnits[unit]);
  }
  return text;
}

}  // namespace dovra::data
