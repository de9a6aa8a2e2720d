#include "app/shell/when_exposed.h"

#include <QEvent>

namespace dovra {
namespace {

// Belongs to the window it watches, and goes once it has run.
class ExposeWatch : public QObject {
 public:
  ExposeWatch(QWindow& window, std::function<void()> then)
      : QObject(&window), window_(window), then_(std::move(then)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Expose) {
      // After the window's own handler, which makes it exposed and draws it.
      QMetaObject::invokeMethod(
          this,
          [this] {
            if (done_ || !window_.isExposed()) return;
            done_ = true;
            then_();
            deleteLater();
          },
          Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWindow& window_;
  std::function<void()> then_;
  bool done_ = false;
};

}  // namespace

void whenExposed(QWindow& window, std::function<void()> then) {
  if (window.isExposed()) return then();
  new ExposeWatch(window, std::move(then));
}

}  // namespace dovra
