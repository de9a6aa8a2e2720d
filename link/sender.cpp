#include "link/sender.h"

#include <memory>

#include "base/queue.h"
#include "link/frame.h"
#include "link/sealed_box.h"
#include "link/transport.h"

namespace dovra::DovraLink {
namespace {

using transport::Connection;
using transport::ConnectionState;

// Everything one call holds. Touched only on the call's queue once the
// connection exists.
struct State {
  bool finished = false;
  Bytes box;
  LinkKey key{};
  Digest expected{};
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Queue> queue;
  SendCompletion completion;

  // Only the first way out counts: a late reply, a failure report after the
  // deadline or the deadline after a reply all find `finished` set.
  void finish(bool acknowledged) {
    if (finished) return;
    finished = true;
    connection->setStateHandler({});
    connection->cancel();
    auto done = std::move(completion);
    done(acknowledged);
    // Closing the queue from its own task is routine: the deadline still
    // pending is cancelled and never fires.
    queue.reset();
  }
};

void exchange(const std::shared_ptr<State>& state, std::chrono::steady_clock::duration deadline) {
  try {
    state->expected = ack(state->box, state->key);
  } catch (const std::exception&) {
    return state->finish(false);
  }
  std::weak_ptr<State> weak = state;
  state->connection->setStateHandler([weak](ConnectionState connectionState) {
    if (connectionState != ConnectionState::failed) return;
    if (auto self = weak.lock()) self->finish(false);
  });
  state->connection->start(*state->queue);
  state->queue->after(deadline, [state] { state->finish(false); });
  // Issued before the connection is ready; the transport holds it until then.
  state->connection->send(frame(state->box), [state](std::error_code error) {
    if (error) {
      state->finish(false);
      return;
    }
    receive(state->connection, [state](std::optional<Bytes> reply) {
      state->finish(reply && crypto::equalSecret(*reply, state->expected));
    });
  });
}

}  // namespace

void send(Executor& executor, const std::string& host, const std::string& secret, ByteView payload,
          SendCompletion completion, SendOptions options) {
  auto key = DovraLink::key(secret);
  if (!key || host.empty()) {
    completion(false);
    return;
  }
  auto box = seal(payload, *key);
  if (!box) {
    completion(false);
    return;
  }
  auto state = std::make_shared<State>();
  state->box = std::move(*box);
  state->key = *key;
  state->completion = std::move(completion);
  try {
    state->connection = Connection::make(host, options.port);
    state->queue = std::make_shared<Queue>(executor, "dovra.request");
  } catch (const std::exception&) {
    auto done = std::move(state->completion);
    done(false);
    return;
  }
  const auto deadline = payload.empty() ? options.probeDeadline : options.batchDeadline;
  // The first task on the queue, so every callback of the call runs there.
  state->queue->post([state, deadline] { exchange(state, deadline); });
}

std::future<bool> send(Executor& executor, const std::string& host, const std::string& secret,
                       ByteView payload, SendOptions options) {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> result = promise->get_future();
  send(
      executor, host, secret, payload,
      [promise](bool acknowledged) { promise->set_value(acknowledged); }, options);
  return result;
}

}  // namespace dovra::DovraLink
