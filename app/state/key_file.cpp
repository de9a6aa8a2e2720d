/*
 * Reads the key file strictly, narrows its permissions and explains a text that is no key. Reading
 * trims and repairs nothing, so a stray byte still shows when the text is tested as a key.
 */
#include "app/state/key_file.h"

#include <QStringDecoder>
#include <algorithm>
#include <cctype>

#include "link/key_text.h"
#include "paths/layout.h"
#include "storage/error.h"
#include "storage/folders.h"

namespace dovra {
namespace {

// The cast matters: std::isalnum is undefined for a negative char.
bool base64Character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
}

}  // namespace

QString readKeyFile(const std::filesystem::path& file) {
  const Bytes bytes = readFile(file);
  // Stateless makes a sequence cut off at the end of the file an error instead of being held for a
  // next call.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) throw DovraError(DovraError::key, DovraError::Reason::unusableKey);
  return text;
}

void tightenKeyFile(const std::filesystem::path& file) {
  using std::filesystem::perms;
  std::error_code error;
  // Doesn't follow a symbolic link, so a link is left alone, as is its target.
  const auto status = std::filesystem::symlink_status(file, error);
  if (error || !std::filesystem::is_regular_file(status)) return;
  const perms others = perms::group_all | perms::others_all;
  if ((status.permissions() & others) == perms::none) return;
  // Only the group and other bits are removed: 0644 becomes 0600.
  std::filesystem::permissions(file, others, std::filesystem::perm_options::remove, error);
}

std::optional<KeyFault> keyFault(std::string_view content) {
  if (DovraLink::key(content)) return std::nullopt;
  // A byte-order mark or any byte beyond ASCII: an editor's text, not ours.
  if (std::ranges::any_of(content, [](char c) { return (c & 0x80) != 0; })) {
    return KeyFault::notText;
  }
  std::string_view trimmed = content;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) {
    trimmed.remove_suffix(1);
  }
  // Blamed on the ending only if the rest is a key: 44 good characters and a line break match, but
  // "abc" and a line break go on to notBase64.
  if (trimmed.size() != content.size() && DovraLink::key(trimmed)) {
    return KeyFault::trailingNewline;
  }
  if (!std::ranges::all_of(content, base64Character)) return KeyFault::notBase64;
  // Also the answer for an empty file, and for "=" in the wrong place.
  return KeyFault::wrongLength;
}

}  // namespace dovra
