/*
 * Puts a cache problem into words for the user, with the folder and the cause.
 */
#include "app/state/texts.h"

namespace dovra {
namespace {

QString whyText(const CacheProblem& problem) {
  using Why = CacheProblem::Why;
  switch (problem.why) {
    case Why::cannotMake:
      return QStringLiteral("无法创建该文件夹：") + reasonText(problem.reason);
    case Why::notFolder:
      return QStringLiteral("该位置不是文件夹，或是符号链接");
    case Why::notOwn:
      return QStringLiteral("该文件夹属于其他用户");
    case Why::othersMayWrite:
      return QStringLiteral("其他用户可以写入该文件夹");
    case Why::foreignFile:
      return QStringLiteral("其中的缓存文件是链接或属于其他用户");
    case Why::unusableFile:
      return QStringLiteral("缓存文件无法打开：") + reasonText(problem.reason);
  }
  // Reached only by a value outside the enumerators, as each case above returns.
  return reasonText(problem.reason);
}

}  // namespace

QString cacheProblemText(const CacheProblem& problem) {
  // Both texts go into one arg() call: with chained calls, a folder name containing "%2" would be
  // taken for a placeholder.
  return QStringLiteral("无法建立趋势缓存：%1（%2）\n同步记录和已删除仍可查看。")
      .arg(QString::fromStdString(problem.folder.string()), whyText(problem));
}

}  // namespace dovra
