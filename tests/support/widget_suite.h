#pragma once

#include "tests/support/test_env.h"

#include <QApplication>
#include <QTest>

namespace kestrova_test {

// The main() of a widget suite: a private HOME before anything reads it, the offscreen platform
// unless one was chosen, then the application and the suite.
template <typename Suite> int run_widget_suite(int argc, char **argv)
{
    isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Suite suite;
    return QTest::qExec(&suite, argc, argv);
}

} // namespace kestrova_test
