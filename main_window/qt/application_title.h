// The application title, formed once from the executable's file name.
#pragma once

#include <QString>

namespace main_window::qt {

// The folder is dropped, the name cut before its first full stop, and every
// character after the first lower-cased: "/opt/MYTOOL.V2.EXE" gives "Mytool".
QString ApplicationTitle(const QString& executable_path);

}  // namespace main_window::qt
