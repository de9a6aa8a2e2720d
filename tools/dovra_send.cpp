// dovra-send: sends one batch (or a probe) to a desktop running Dovra and
// reports whether it was acknowledged.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "link/key_text.h"
#include "link/link_format.h"
#include "link/sender.h"
#include "paths/layout.h"

namespace {

constexpr int kAcknowledged = 0;
constexpr int kNotAcknowledged = 1;
constexpr int kUsage = 2;

constexpr const char* kHelp = R"(usage: dovra-send [--key-file FILE] HOST [PAYLOAD_FILE]

Sends PAYLOAD_FILE (the JSON of one batch) to the Dovra desktop at HOST on
port 8788, sealed with the pairing key, and waits for its acknowledgement.
With no PAYLOAD_FILE it sends an empty probe that only tests the link;
with "-" it reads the payload from standard input. A payload that is empty
or cannot be read is an error: nothing is sent.

  --key-file FILE  the key text (44 characters of Base64, nothing else);
                   default: ~/Library/Application Support/Pelloran/pair.key,
                   the desktop's own key file
  --help           show this text
  --version        show the version

Exit status: 0 when the desktop acknowledged exactly what was sent,
1 when it did not (or the key or payload could not be used), 2 on a usage
error. The key is never printed.
)";

struct Arguments {
  std::optional<std::string> keyFile;
  std::string host;
  std::optional<std::string> payloadFile;
};

int usage(const std::string& problem) {
  std::cerr << "dovra-send: " << problem << " (see dovra-send --help)\n";
  return kUsage;
}

int failure(const std::string& problem) {
  std::cerr << "dovra-send: " << problem << "\n";
  return kNotAcknowledged;
}

// The content of `path`, standard input for "-", or nothing with `problem`
// saying why: missing, a folder, a failed read. Pipes are read too. Reading
// stops once more than `most` bytes have come, so that an endless source
// (/dev/zero, a runaway producer) cannot fill memory: the caller sees a
// content longer than `most` and refuses it.
std::optional<std::string> readFile(const std::string& path, std::size_t most,
                                    std::string& problem) {
  const bool input = path == "-";
  const int fd = input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  std::string bytes;
  char buffer[1 << 16];
  while (error == 0 && bytes.size() <= most) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  if (fd >= 0 && !input) ::close(fd);
  if (error == 0) return bytes;
  problem = std::strerror(error);
  return std::nullopt;
}

// Returns an exit status when the arguments are not usable.
std::optional<int> parse(const std::vector<std::string>& words, Arguments& out) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--help" || word == "-h") {
      std::cout << kHelp;
      return kAcknowledged;
    }
    if (word == "--version") {
      std::cout << "dovra-send " DOVRA_VERSION "\n";
      return kAcknowledged;
    }
    if (word == "--key-file") {
      if (i + 1 == words.size()) return usage("--key-file needs a file");
      out.keyFile = words[++i];
    } else if (word.size() > 1 && word[0] == '-' && word != "-") {
      return usage("unknown option " + word);
    } else {
      positional.push_back(word);
    }
  }
  if (positional.empty()) return usage("missing HOST");
  if (positional.size() > 2) return usage("too many arguments");
  out.host = positional[0];
  if (positional.size() == 2) out.payloadFile = positional[1];
  return std::nullopt;
}

int run(const Arguments& arguments, dovra::Executor& executor) {
  std::string keyFile;
  try {
    keyFile =
        arguments.keyFile ? *arguments.keyFile : dovra::layout::keyFile(dovra::home()).string();
  } catch (const std::exception&) {
    return failure("cannot find the home folder; name the key file with --key-file");
  }
  std::string problem;
  // Far more than a key's 44 characters, so a long file is still told apart.
  constexpr std::size_t kMostKeyText = 4096;
  auto secret = readFile(keyFile, kMostKeyText, problem);
  if (!secret) return failure("cannot read the key file " + keyFile + ": " + problem);
  if (!dovra::DovraLink::key(*secret)) {
    return failure("bad key text in " + keyFile +
                   ": it must be exactly 44 characters of Base64, with no line break");
  }
  if (arguments.host.empty()) return failure("empty host");
  // Only a payload left out is a probe: an empty or unreadable one means its
  // producer failed, and "acknowledged" would hide that.
  std::string payload;
  if (const auto& file = arguments.payloadFile) {
    const std::string named =
        *file == "-" ? "the payload on standard input" : "the payload " + *file;
    auto bytes = readFile(*file, dovra::format::kMaxPlaintextSize, problem);
    if (!bytes) return failure("cannot read " + named + ": " + problem);
    if (bytes->empty()) return failure(named + " is empty (name no payload to send a probe)");
    payload = std::move(*bytes);
  }
  if (payload.size() > dovra::format::kMaxPlaintextSize) {
    return failure("payload too large: one frame carries at most " +
                   std::to_string(dovra::format::kMaxPlaintextSize) + " bytes");
  }
  if (!dovra::DovraLink::send(executor, arguments.host, *secret, dovra::view(payload)).get()) {
    return failure("no acknowledgement from " + arguments.host +
                   " (not reachable, another key, or the batch could not be stored)");
  }
  return kAcknowledged;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (auto status = parse(std::vector<std::string>(argv + 1, argv + argc), arguments))
    return *status;
  // Outlives the exchange; joined before the process exits.
  dovra::Executor executor;
  return run(arguments, executor);
}
