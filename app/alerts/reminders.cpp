/*
 * Decides from a cause's stored state whether its notification is shown, replaced, closed or left
 * alone; stands() and gone() return that decision for the caller to carry out, and closed()
 * records that the notification went away.
 */
#include "app/alerts/reminders.h"

namespace dovra {

std::optional<std::chrono::hours> Reminders::reminder(Alert kind) {
  switch (kind) {
    case Alert::writeFailed:
      return std::chrono::hours(1);
    case Alert::quietPhone:
      return std::chrono::hours(24);
    case Alert::previousKey:
    case Alert::addressChanged:
      break;
  }
  return std::nullopt;
}

Say Reminders::stands(Alert kind, WallTime now, bool changed) {
  State& s = state(kind);
  const auto every = reminder(kind);
  // A clock set back makes nothing due before it reaches the last saying again.
  const bool due = !s.standing || changed || (every && now >= s.said && now - s.said >= *every);
  // Set after due is worked out, which needs the old value. A write failure said at 10:00 is due
  // again at 11:00, not at 10:59.
  s.standing = true;
  if (!due) return Say::nothing;
  s.said = now;
  const bool wasUp = s.up;
  s.up = true;
  return wasUp ? Say::replace : Say::show;
}

Say Reminders::gone(Alert kind) {
  State& s = state(kind);
  s.standing = false;
  if (!s.up) return Say::nothing;
  s.up = false;
  return Say::close;
}

void Reminders::closed(Alert kind) { state(kind).up = false; }

}  // namespace dovra
