// What the dashboard says when no file manager opens the data folder.

#include "app/state/texts.h"  // IWYU pragma: associated

namespace dovra {

QString noFileManagerText(const QString& folder) {
  return QStringLiteral("没有可以打开文件夹的程序。数据文件夹在：") + folder;
}

}  // namespace dovra
