/*
 * Turns a body into a length-prefixed frame and reads one such frame back from a connection.
 * receive() chains two reads: the header's completion checks the length and starts the body read,
 * whose completion hands the result to `done`.
 */
#include "link/frame.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "link/link_format.h"

namespace dovra::DovraLink {

namespace {

std::uint32_t decodeLength(const Bytes& header) {
  std::uint32_t length = 0;
  // Most significant byte first: 00 00 01 00 gives 1 << 8 = 256.
  for (std::uint8_t byte : header) length = (length << 8) | byte;
  return length;
}

}  // namespace

Bytes frame(ByteView body) {
  // The cast below would otherwise drop the high bits and announce too short a body. The 4 MiB
  // limit is not applied here, only in receive().
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("frame body of 2^32 bytes or more");
  }
  const auto length = static_cast<std::uint32_t>(body.size());
  Bytes framed;
  framed.reserve(format::kFrameHeaderSize + body.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    framed.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  framed.insert(framed.end(), body.begin(), body.end());
  return framed;
}

void receive(std::shared_ptr<transport::Connection> connection,
             std::function<void(std::optional<Bytes>)> done) {
  // Taken before `connection` is moved into the completion, which leaves the parameter empty.
  auto& link = *connection;
  // Each completion holds the connection and `done` until its read ends.
  link.receive(format::kFrameHeaderSize, format::kFrameHeaderSize,
               [connection = std::move(connection), done = std::move(done)](Bytes header) {
                 if (header.size() != format::kFrameHeaderSize) return done(std::nullopt);
                 const std::size_t length = decodeLength(header);
                 // Bounded before anything is allocated or read for the body.
                 if (length < format::kMinBodySize || length > format::kMaxBodySize) {
                   return done(std::nullopt);
                 }
                 connection->receive(length, length, [connection, done, length](Bytes body) {
                   if (body.size() != length) return done(std::nullopt);
                   done(std::move(body));
                 });
               });
}

}  // namespace dovra::DovraLink
