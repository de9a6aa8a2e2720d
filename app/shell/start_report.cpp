/*
 * Turns the model's status and port state into lines for a writer, which is standard error unless
 * another is given. The constructor connects both signals and then runs both handlers itself, so a
 * state reached earlier is told too. Each handler reads the model afresh and compares it with what
 * it last told, so a repeated signal with nothing new writes nothing.
 */
#include "app/shell/start_report.h"

#include <chrono>
#include <cstdio>

#include "app/state/texts.h"
#include "link/key_text.h"
#include "receiver/port_owner.h"

namespace dovra {
namespace {

const char* faultWords(KeyFault fault) {
  switch (fault) {
    case KeyFault::notText:
      return "it is not plain text";
    case KeyFault::trailingNewline:
      return "a line break or blank follows the key";
    case KeyFault::notBase64:
      return "it holds characters outside Base64";
    case KeyFault::wrongLength:
      return "it is not 44 characters long";
  }
  return "it is no key";
}

std::string portWords() { return "port " + std::to_string(DovraLink::port); }

}  // namespace

StartReport::StartReport(const Model& model, Write write)
    : model_(model), write_(write ? std::move(write) : Write([](const std::string& line) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
      })) {
  connect(&model_, &Model::statusChanged, this, &StartReport::statusChanged);
  connect(&model_, &Model::portChanged, this, &StartReport::portChanged);
  statusChanged();
  portChanged();
}

StartReport::~StartReport() = default;

void StartReport::statusChanged() {
  // The failure is recognised by its text, and the flag is never cleared, so one report tells at
  // most one failed start.
  if (toldFailure_ || model_.status() != QString::fromUtf8(kStartFailed)) return;
  toldFailure_ = true;
  if (const auto fault = model_.keyFault()) {
    write_("dovra: " + model_.file().string() + " is not a pairing key (" + faultWords(*fault) +
           "); move it elsewhere and start Dovra again: it makes a new pairing code, which every "
           "iPhone must scan again\n");
    return;
  }
  const std::string& why = model_.startFailure();
  write_("dovra: the start failed: " + (why.empty() ? std::string("no reason given") : why) + "\n");
}

void StartReport::portChanged() {
  if (!model_.portHeld()) {
    // A free port is news only after a held one was told; the constructor's own call stays silent
    // on it.
    if (toldHeld_) write_("dovra: " + portWords() + " is free again; receiving\n");
    toldHeld_ = false;
    return;
  }
  // The holder counts as well: a port first told without an owner is told again once the model
  // names user 1000.
  if (toldHeld_ && toldHolder_ == model_.portHolder()) return;
  toldHeld_ = true;
  toldHolder_ = model_.portHolder();
  // The cast drops fractions: a retry of 1500 ms would read as 1 s.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Model::receiverDefaults().listenRetry);
  std::string by;
  if (toldHolder_) by = " by user " + accountName(*toldHolder_);
  write_("dovra: cannot listen: " + portWords() + " is in use" + by + "; trying again every " +
         std::to_string(seconds.count()) + " s\n");
}

}  // namespace dovra
