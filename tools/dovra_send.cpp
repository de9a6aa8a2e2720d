// dovra-send: sends one batch (or a probe) to a desktop running Dovra and
// reports whether it was acknowledged.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "link/data_folder.h"
#include "link/key_text.h"
#include "link/link_format.h"
#include "link/sender.h"

namespace {

constexpr int kAcknowledged = 0;
constexpr int kNotAcknowledged = 1;
constexpr int kUsage = 2;

constexpr const char* kHelp = R"(usage: dovra-send [--key-file FILE] HOST [PAYLOAD_FILE]

Sends PAYLOAD_FILE (the JSON of one batch) to the Dovra desktop at HOST on
port 8788, sealed with the pairing key, and waits for its acknowledgement.
With no PAYLOAD_FILE it sends an empty probe that only tests the link;
with "-" it reads the payload from standard input.

  --key-file FILE  the key text (44 characters of Base64, nothing else);
                   default: ~/Library/Application Support/Pelloran/pair.key,
                   the desktop's own key file
  --help           show this text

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

std::optional<std::string> readAll(std::istream& in) {
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> readFile(const std::string& path) {
  if (path == "-") return readAll(std::cin);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return readAll(in);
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
  auto secret = readFile(keyFile);
  if (!secret) return failure("cannot read the key file " + keyFile);
  if (!dovra::DovraLink::key(*secret)) {
    return failure("bad key text in " + keyFile +
                   ": it must be exactly 44 characters of Base64, with no line break");
  }
  if (arguments.host.empty()) return failure("empty host");
  std::string payload;
  if (arguments.payloadFile) {
    auto bytes = readFile(*arguments.payloadFile);
    if (!bytes) return failure("cannot read the payload " + *arguments.payloadFile);
    payload = std::move(*bytes);
  }
  if (payload.size() > dovra::format::kMaxPlaintextSize) {
    return failure("payload too large: " + std::to_string(payload.size()) + " bytes, at most " +
                   std::to_string(dovra::format::kMaxPlaintextSize));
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
