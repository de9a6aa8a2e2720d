#pragma once

#include <QLatin1String>
#include <QWidget>
#include <stdexcept>
#include <string>

namespace dovra::test {

// The child of `parent` with the object name `name`; throws when there is
// none, so that a renamed widget fails the test that looks for it.
template <class T = QWidget>
T& findWidget(QWidget& parent, const char* name) {
  T* widget = parent.findChild<T*>(QLatin1String(name));
  if (widget == nullptr) throw std::runtime_error(std::string("no widget ") + name);
  return *widget;
}

}  // namespace dovra::test
