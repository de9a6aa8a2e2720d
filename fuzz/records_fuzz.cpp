// Arbitrary bytes for each record's reader. Whatever reads must write, and
// what it writes must read back as the same record and write the same bytes
// again. JSON has no NaN, so the records' == is a fair test of a round trip,
// and a repeated key is no trouble: the last one wins on both readings.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/bytes.h"
#include "link/records.h"

namespace {

[[noreturn]] void fault(const char* record, const char* what) {
  std::fprintf(stderr, "%s: %s\n", record, what);
  std::abort();
}

template <class Record>
void roundTrip(dovra::ByteView input, const char* name) {
  Record record;
  try {
    record = dovra::decode<Record>(input);
  } catch (const dovra::JsonError&) {
    return;
  }
  // Everything the reader accepts is valid UTF-8 without non-finite numbers,
  // so writing must not throw: a JsonError escaping here is a finding.
  const dovra::Bytes written = dovra::encode(record);
  const Record reread = dovra::decode<Record>(written);
  if (!(reread == record)) fault(name, "the written form reads back as another record");
  if (dovra::encode(reread) != written) fault(name, "a second writing differs from the first");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const dovra::ByteView input(data, size);
  roundTrip<dovra::SyncBatch>(input, "SyncBatch");
  roundTrip<dovra::SyncSample>(input, "SyncSample");
  roundTrip<dovra::DeletedSample>(input, "DeletedSample");
  roundTrip<dovra::IngestResponse>(input, "IngestResponse");
  return 0;
}
