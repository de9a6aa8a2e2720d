#pragma once

// When an alert is said to the user, and what becomes of its notification:
// pure rules over the causes that stand, a time passed in, and what the
// desktop reported about the notification, so tests drive them with a clock
// of their own.
//
// Threading: pure; the app calls it on the main thread.

#include <array>
#include <chrono>
#include <optional>

#include "app/state/alert_rules.h"

namespace dovra {

// What to do with the notification of one alert kind.
enum class Say {
  nothing,  // leave it as it is
  show,     // a new notification
  replace,  // put the text in place of the one still up
  close,    // take the one still up away
};

// One notification per kind. A cause that comes is said at once; while it
// stands it is said again every reminder() of its kind (in place of the
// notification still up, or anew once the desktop closed that one); when it
// goes its notification is closed, and a cause that comes back after that is
// a new alert, said at once. A text that changes while the cause stands is
// said at once too.
class Reminders {
 public:
  // How often a standing cause of `kind` is said again; nothing: only once.
  static std::optional<std::chrono::hours> reminder(Alert kind);

  // The cause of `kind` stands at `now`; `changed` when its text differs
  // from the one said last.
  Say stands(Alert kind, WallTime now, bool changed = false);
  // The cause of `kind` is gone.
  Say gone(Alert kind);
  // The notification of `kind` is no longer up: the user dismissed it, it
  // expired, or no service took it. The next saying is a new notification.
  void closed(Alert kind);

  bool standing(Alert kind) const { return state(kind).standing; }

 private:
  struct State {
    bool standing = false;
    bool up = false;  // a notification of this kind is up
    WallTime said{};
  };
  State& state(Alert kind) { return states_[static_cast<std::size_t>(kind)]; }
  const State& state(Alert kind) const { return states_[static_cast<std::size_t>(kind)]; }

  std::array<State, kAlerts> states_{};
};

}  // namespace dovra
