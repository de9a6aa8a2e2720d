#pragma once

// Running something once a window is on screen: a window manager or
// compositor activates only a window it has mapped, and a window just shown
// is mapped a little later.
//
// Threading: main thread only.

#include <QWindow>
#include <functional>

namespace dovra {

// Runs `then` at once when `window` is exposed, else once, just after its
// first expose. Nothing runs when the window goes first.
void whenExposed(QWindow& window, std::function<void()> then);

}  // namespace dovra
