#pragma once

// Reading the pairing key file at start: its text, its permissions, and what
// is wrong with a text that is no key.
//
// Threading: main thread, at start; blocking file calls.

#include <QString>
#include <filesystem>
#include <optional>
#include <string_view>

namespace dovra {

// Why a key file's text is not a key.
enum class KeyFault {
  notText,          // not UTF-8, or begins with a byte-order mark
  trailingNewline,  // the key followed by a line break or blank
  notBase64,        // a character outside standard Base64
  wrongLength,      // Base64, but not a 44-character key text
};

// The whole file as UTF-8 text, nothing trimmed: a byte-order mark stays in
// the text (the decoder would drop it by default), so the text is no key.
// Throws DovraError(key, unusableKey) when it is not UTF-8, and
// std::filesystem::filesystem_error when it is not a readable regular file.
QString readKeyFile(const std::filesystem::path& file);

// Takes group and other permissions off `file` when it has any (a restore or
// a copy can leave 0644). Never fails: when that cannot be done the file is
// left as it is.
void tightenKeyFile(const std::filesystem::path& file);

// What is wrong with `content`, a key file's bytes; nothing for a key.
std::optional<KeyFault> keyFault(std::string_view content);

}  // namespace dovra
