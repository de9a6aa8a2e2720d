#pragma once

// The sending half of the link: deliver one sealed payload to a desktop and
// judge its acknowledgement.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "base/bytes.h"
#include "base/executor.h"
#include "link/key_text.h"

namespace dovra::DovraLink {

// The deadlines, from the moment the connection is started, and the port;
// tests shorten or change them, the product keeps these.
struct SendOptions {
  std::chrono::steady_clock::duration probeDeadline = std::chrono::seconds(8);
  std::chrono::steady_clock::duration batchDeadline = std::chrono::seconds(30);
  std::uint16_t port = DovraLink::port;
};

using SendCompletion = std::function<void(bool acknowledged)>;

// Seals `payload` under the key of `secret`, sends it to `host` in one frame
// and reads one reply frame. `completion` runs exactly once: with true only
// when the reply is the acknowledgement of exactly the bytes sent. Invalid
// key text or an empty host complete with false at once, on the calling
// thread, before any connection exists; everything later completes on the
// call's own serial queue ("dovra.request") on `executor`, which must
// outlive the call's completion. Never throws.
void send(Executor& executor, const std::string& host, const std::string& secret, ByteView payload,
          SendCompletion completion, SendOptions options = {});

// The same, with the result as a future.
std::future<bool> send(Executor& executor, const std::string& host, const std::string& secret,
                       ByteView payload = {}, SendOptions options = {});

}  // namespace dovra::DovraLink
