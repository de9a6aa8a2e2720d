#pragma once

// Owners of SQLite's handles for the tests' and benchmarks' own connections
// (the product's live in storage/).

#include <sqlite3.h>

#include <memory>

namespace dovra::test {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

}  // namespace dovra::test
