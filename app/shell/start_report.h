#pragma once

// What is wrong with this start, told on standard error one line each, in
// English, naming the file or the port: a key file that is no key (with the
// remedy), a failed start, and a port held by another program (with its
// owner when known) and its coming free again. Told once per change, never
// per retry. Dovra keeps no log file: this is all there is for a start
// without a display or a tray.
//
// Threading: main thread. The model must outlive the report.

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/state/model.h"

namespace dovra {

class StartReport : public QObject {
  Q_OBJECT

 public:
  // Writes one line, newline included; the product writes to stderr.
  using Write = std::function<void(const std::string& line)>;

  // Tells at once what the model already says, then each change.
  explicit StartReport(const Model& model, Write write = {});
  ~StartReport() override;

 private:
  void statusChanged();
  void portChanged();

  const Model& model_;
  Write write_;
  bool toldFailure_ = false;
  bool toldHeld_ = false;
  std::optional<std::uint32_t> toldHolder_;
};

}  // namespace dovra
