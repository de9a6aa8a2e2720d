#pragma once

// One page of stored batches, newest first (received_at, then batch id,
// both descending), as the history reads it: from the database's own
// ingest_batches or from the day cache's copy of their order. Private to
// reading/.

#include <optional>
#include <string>
#include <string_view>

#include "reading/reader.h"
#include "storage/sqlite.h"

namespace dovra {

// `select` is the statement up to its WHERE ("SELECT ... FROM table "), over
// a table with received_at and batch_id columns; with a phone, `device` is
// the SQL of the row's phone ("coalesce(device, '')"). Throws DovraError.
inline sqlite::Statement newestFirst(sqlite::Connection& db, std::string_view select,
                                     const std::optional<BatchCursor>& after, int limit,
                                     const PhoneChoice& phone = {},
                                     std::string_view device = "device") {
  std::string where = after ? "(received_at, batch_id) < (?2, ?3)" : "";
  if (phone) where += (where.empty() ? "" : " AND ") + std::string(device) + "=?4";
  sqlite::Statement query =
      db.prepare(std::string(select) + (where.empty() ? "" : "WHERE " + where + " ") +
                 "ORDER BY received_at DESC, batch_id DESC LIMIT ?1");
  query.bindInt(1, limit);
  if (after) {
    query.bind(2, after->receivedAt);
    query.bind(3, after->batchId);
  }
  if (phone) query.bind(4, *phone);
  return query;
}

}  // namespace dovra
