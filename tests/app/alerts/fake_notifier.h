#pragma once

// A notifier that keeps what it was asked, for tests of the app logic; with
// `up` false it fails each notice at once, as a session without a
// notification service does.

#include <QStringList>
#include <vector>

#include "app/alerts/notifications.h"

namespace dovra::test {

class FakeNotifier : public Notifier {
 public:
  struct Call {
    NoticeSlot slot;
    QString text;  // empty for a close
    Urgency urgency = Urgency::normal;
    bool replace = false;
    bool close = false;
  };

  explicit FakeNotifier(bool up = true) : up_(up) {}

  void show(NoticeSlot slot, const QString& text, Urgency urgency, bool replace) override {
    calls.push_back({slot, text, urgency, replace, false});
    if (!up_) Q_EMIT failed(slot, text, urgency);
  }
  void close(NoticeSlot slot) override {
    calls.push_back({slot, {}, Urgency::normal, false, true});
  }
  std::optional<bool> reachable() const override { return up_; }

  // The texts shown, in order, closes left out.
  QStringList shown() const {
    QStringList result;
    for (const Call& call : calls) {
      if (!call.close) result << call.text;
    }
    return result;
  }

  std::vector<Call> calls;

 private:
  bool up_;
};

}  // namespace dovra::test
