#pragma once

// Framing: a 4-byte big-endian length, then that many body bytes.

#include <functional>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "link/transport.h"

namespace dovra::DovraLink {

// The 4-byte big-endian length of `body`, then a copy of it.
// Throws std::length_error for a body of 2^32 bytes or more.
Bytes frame(ByteView body);

// Reads one frame from a started connection: exactly one read of 4 bytes,
// then, for a length of 28 to 4194304, exactly one read of that many bytes.
// `done` runs once on the connection's queue with the body, or with nothing
// on any failure. Bytes after the frame stay unread; the connection is never
// cancelled here.
void receive(std::shared_ptr<transport::Connection> connection,
             std::function<void(std::optional<Bytes>)> done);

}  // namespace dovra::DovraLink
