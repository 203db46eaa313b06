/*
 * Builds one temporary folder tree per process and points HOME and the XDG variables into it. A
 * repeated call returns the same root and sets the same values again.
 */
#include "tests/support/test_env.h"

#include <QDir>
#include <QTemporaryDir>

namespace kestrova_test {

QString isolate_home()
{
    // Kept for the life of the test process: the folder goes when the process ends.
    static QTemporaryDir *dir = [] {
        auto *d = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/kestrova-test-XXXXXX"));
        d->setAutoRemove(true);
        return d;
    }();
    const QString root = dir->path();
    const struct {
        const char *name;
        const char *sub;
    } vars[] = {{"HOME", ""},
                {"XDG_CONFIG_HOME", "/.config"},
                {"XDG_DATA_HOME", "/.local/share"},
                {"XDG_CACHE_HOME", "/.cache"},
                {"XDG_STATE_HOME", "/.local/state"},
                {"XDG_RUNTIME_DIR", "/runtime"}};
    for (const auto &v : vars) {
        const QString path = root + QLatin1String(v.sub);
        QDir().mkpath(path);
        qputenv(v.name, path.toLocal8Bit());
    }
    // The XDG rules want the runtime folder open to its owner alone (mode 0700), and Qt complains
    // about wider permissions.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return root;
}

} // namespace kestrova_test
