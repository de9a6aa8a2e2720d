/*
 * Checks that a data folder has a database, opens it as a Reader and words the errors for the
 * user. openFailure and readFailure differ only in the verb they give to explain(), which builds
 * the Failure and leaves throwing it to the caller.
 */
#include "paths/layout.h"
#include "storage/sqlite.h"
#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

using Reason = DovraError::Reason;

// The failures a user can do something about get their own advice; the
// rest say what failed in a few fixed words. `doing` is "open" or "read".
Failure explain(const DovraError& error, const std::filesystem::path& file, const char* doing) {
  switch (error.reason()) {
    case Reason::interruptedWrite:
      return Failure(file.string() +
                     " holds a write cut short by a crash; opening it for writing undoes that "
                     "(starting Dovra does), then try again");
    case Reason::locked:
      return Failure(file.string() +
                     " stayed locked by another program (Dovra storing a batch?) for more than " +
                     std::to_string(sqlite::kBusyTimeout.count() / 1000) + " seconds; try again");
    case Reason::damaged:
      return Failure(
          file.string() +
          " is damaged (dovra-data rebuild can make a new data folder from the raw archive)");
    default:
      return Failure(std::string("cannot ") + doing + " " + file.string() + ": " +
                     describe(error.reason()));
  }
}

}  // namespace

void requireDatabase(const std::filesystem::path& dataFolder) {
  const std::filesystem::path file = layout::database(dataFolder);
  // The folder is tested first, since a missing folder also means a missing file and would
  // otherwise get the advice to rebuild.
  if (!std::filesystem::is_directory(dataFolder)) {
    throw Failure("no data folder at " + dataFolder.string() + " (name another with --data DIR)");
  }
  if (!std::filesystem::is_regular_file(file)) {
    throw Failure("no database at " + file.string() +
                  " (dovra-data rebuild can make one from the raw archive)");
  }
}

Reader openReader(const std::filesystem::path& dataFolder) {
  const std::filesystem::path file = layout::database(dataFolder);
  // Runs ahead of the Reader so that a missing path gets its own advice instead of a general
  // opening error.
  requireDatabase(dataFolder);
  try {
    return Reader(dataFolder);
  } catch (const DovraError& error) {
    throw openFailure(error, file);
  }
}

Failure openFailure(const DovraError& error, const std::filesystem::path& file) {
  return explain(error, file, "open");
}

Failure readFailure(const DovraError& error, const std::filesystem::path& file) {
  return explain(error, file, "read");
}

}  // namespace dovra::data
