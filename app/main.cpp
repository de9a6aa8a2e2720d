#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/shell/dovra_app.h"
#include "app/shell/launch.h"
#include "app/shell/single_instance.h"
#include "app/shell/start_report.h"
#include "app/widgets/qt_texts.h"
#include "base/executor.h"
#include "base/heap.h"

namespace {

constexpr const char* kHelp = R"(usage: dovra [--background] [--help] [--version]

Receives health data from the Tavrin phone app over the home network and
keeps it on this computer. Dovra runs in the background (in the tray,
where there is one) with two windows: Tavrin, whose pairing code the phone
scans, and 数据 (its 查看数据… button or the tray menu), which shows the
stored data. Closing a window never stops Dovra; 退出 does. The phone sends its batches to port 8788, and
Dovra stores them in a database and as raw files. A second start brings
the running Tavrin window to the front. Any other argument is ignored.

  --background  start without opening the Tavrin window: just the tray
                icon, or, without a tray, nothing until an alert stands
                (scripts/autostart enable starts Dovra so at login)
  --help        show this text and exit
  --version     show the version and exit

What is wrong with a start (a bad pairing key, a busy port and who holds
it, a failed start) is told on standard error, one line each.

Files:
The pairing key is ~/Library/Application Support/Pelloran/pair.key. The
data folder ~/PelloranData holds the database, db/health.sqlite3, and every
batch byte for byte as received, in raw/ios-app/YYYY/MM/. The state folder
$XDG_STATE_HOME/dovra (else ~/.local/state/dovra) holds the lock of the
running copy, the path of its socket and the address the last batch came to.
)";

// --help and --version are answered before anything starts: no window, no
// key file, no port, and no display needed. Returns the exit status then.
std::optional<int> answerQuestion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("dovra %s\n", DOVRA_VERSION);
      return 0;
    }
  }
  return std::nullopt;
}

bool inBackground(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--background") == 0) return true;
  }
  return false;
}

}  // namespace

// Teardown runs in reverse order of construction:
// 1. `app` goes first: the window, the tray menu and the model. The data
//    window's queries and its export stop after the chunk they are on. The
//    model lets go of the receiver, which goes at once unless a frame is in
//    flight; its queue then closes: listener and connections closed, pending
//    tasks and deadlines dropped.
// 2. `reads` goes next, its one thread joined, what its closed queues still
//    held destroyed. It is the read side's own, so that the data window's
//    cache build, queries and export never take a thread the receiver's
//    sockets need.
// 3. `executor` goes next: a task still running (a batch being stored)
//    finishes and the pool's threads are joined. Then every queue still open
//    is closed (the receiver's, when a frame held it), and the work still
//    pending is destroyed with what it held, on this thread.
// 4. `instance` then lets go of its lock, now that the port is closed. It
//    stopped answering when the event loop ended, so a start in the meantime
//    waits for the lock (up to SingleInstance::kPatience) and starts only now.
// 5. `application` goes last: no thread is left that could post to it.
int main(int argc, char** argv) {
  if (auto status = answerQuestion(argc, argv)) return *status;
  dovra::heap::mapLargeBuffers();
  // Before the application: on X11 Qt takes DESKTOP_STARTUP_ID out of the
  // environment as it connects.
  const dovra::Launch launch = dovra::Launch::fromEnvironment();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavrin"));
  dovra::installQtChinese(application);
  // Settled before the model touches the key file or the port: a later
  // start only brings the running one's window to the front.
  dovra::SingleInstance instance;
  instance.handOver(launch);
  switch (instance.claim()) {
    case dovra::SingleInstance::Claim::first:
      break;
    case dovra::SingleInstance::Claim::shown:
      return 0;
    case dovra::SingleInstance::Claim::failed:
      std::fprintf(stderr, "dovra: %s\n", instance.failure().c_str());
      return 1;
  }
  dovra::Executor executor;
  dovra::Executor reads(1);
  dovra::DovraApp app(executor, reads);
  dovra::StartReport report(app.model());
  instance.onShowRequest([&app](const dovra::Launch& later) { app.openWindowFor(later); });
  if (inBackground(argc, argv)) {
    // This start's token is for a window it does not open; left in place,
    // Qt's Wayland shell would spend it, stale, on the first window opened
    // later instead of asking for a fresh one.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    app.openWhenNeeded();
  } else {
    app.openWindow();
  }
  return QApplication::exec();
}
