#include "app/dashboard/interface_facts.h"

#include <charconv>
#include <fstream>
#include <system_error>

namespace dovra {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

int linkType(const fs::path& file) {
  const std::string text = firstLine(file);
  int type = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), type);
  return error == std::errc() && end == text.data() + text.size() ? type : -1;
}

// `uevent` holds KEY=value lines; DEVTYPE is absent for plain Ethernet.
std::string devtype(const fs::path& file) {
  std::ifstream in(file);
  constexpr std::string_view kKey = "DEVTYPE=";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kKey)) return line.substr(kKey.size());
  }
  return {};
}

}  // namespace

InterfaceFacts interfaceFacts(const std::string& name, const fs::path& root) {
  InterfaceFacts facts;
  // A name with a slash or a dot path would read elsewhere; the kernel
  // gives none, but the name comes from outside this file.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return facts;
  }
  const fs::path folder = root / name;
  // `device` is a link; its presence is the fact, wherever it points.
  const auto present = [&folder](const char* entry) {
    std::error_code error;
    return fs::exists(fs::symlink_status(folder / entry, error));
  };
  facts.type = linkType(folder / "type");
  facts.device = present("device");
  facts.tunFlags = present("tun_flags");
  facts.devtype = devtype(folder / "uevent");
  return facts;
}

}  // namespace dovra
