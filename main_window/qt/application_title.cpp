#include "main_window/qt/application_title.h"

namespace main_window::qt {

QString ApplicationTitle(const QString& executable_path) {
  const QString name = executable_path.mid(executable_path.lastIndexOf(u'/') + 1);
  const QString stem = name.left(name.indexOf(u'.'));  // the whole name when there is no dot
  return stem.left(1) + stem.mid(1).toLower();
}

}  // namespace main_window::qt
