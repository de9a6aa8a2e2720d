#pragma once

// Loopback plumbing for the link tests: a listener on an ephemeral port run
// by its own queue, whose states and accepted connections arrive in
// mailboxes, and the plain client socket that plays the peer.

#include <atomic>
#include <memory>

#include "base/executor.h"
#include "base/queue.h"
#include "link/transport.h"
#include "tests/support/client.h"
#include "tests/support/mailbox.h"
#include "tests/support/patience.h"

namespace dovra::test {

// The far end of a server connection, used only from the test thread.
using Peer = Client;

// A listener on an ephemeral port. Its states and its accepted connections
// (not started) arrive in mailboxes; `strays` counts callbacks of the tests
// that ran anywhere but on `queue`.
struct Loopback {
  Loopback() {
    listener.setStateHandler([this](transport::ListenerState state) {
      note();
      states.put(state);
    });
    listener.setNewConnectionHandler([this](std::shared_ptr<transport::Connection> connection) {
      note();
      accepted.put(std::move(connection));
    });
    listener.start(queue);
  }

  // Every callback a test installs calls this first.
  void note() {
    if (!queue.isCurrent()) ++strays;
  }

  // The next accepted connection, given `handler` and started on `on` (by
  // default `queue`); null if none arrives.
  std::shared_ptr<transport::Connection> acceptStarted(
      transport::Connection::StateHandler handler = {}, Queue* on = nullptr) {
    auto connection = accepted.take();
    if (!connection) return nullptr;
    Queue& target = on ? *on : queue;
    queue.sync([&] {
      (*connection)->setStateHandler(std::move(handler));
      (*connection)->start(target);
    });
    return *connection;
  }

  // Declared first, so it goes last, after everything that runs on it.
  Executor executor;
  std::atomic<int> strays{0};
  Mailbox<transport::ListenerState> states;
  Mailbox<std::shared_ptr<transport::Connection>> accepted;
  transport::Listener listener{0};
  // Declared last, so it stops first: no callback runs once the members it
  // reaches start to go.
  Queue queue{executor, "dovra.loopback"};
};

}  // namespace dovra::test
