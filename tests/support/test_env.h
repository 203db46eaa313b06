#pragma once

#include <QString>

namespace kestrova_test {

// Points HOME and the XDG folders at a fresh temporary folder, so that no test reads or writes
// the user's own files. Call it before anything asks for a standard location. Returns the folder.
QString isolate_home();

} // namespace kestrova_test
