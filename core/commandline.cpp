/*
 * Turns the argument list into a CommandLine record in one pass and acts on nothing itself: values
 * go into optional fields and log text is collected in logLines. Each argument reaches at most one
 * branch of the chain. When two arguments set the same field the later one wins, so "--gpu-decode"
 * followed by "--kiosk=a" leaves gpuDecode false, and the reverse order leaves it true.
 */
#include "core/commandline.h"

namespace {

// The value of an option is the argument with every "<option>=" removed.
QString option_value(const QString &argument, const QString &removed)
{
    QString value = argument;
    value.remove(removed, Qt::CaseSensitive);
    return value;
}

} // namespace

CommandLine parse_command_line(const QStringList &arguments)
{
    CommandLine line;
    for (const QString &raw : arguments) {
        const QString argument = QString::fromUtf8(raw.toLocal8Bit());
        if (argument.contains(QLatin1String("--fullscreen"))) {
            line.logLines << QStringLiteral("[INFO] Application :: parameters :: set fullscreen");
            line.fullScreen = true;
        } else if (argument.contains(QLatin1String("--url"))) {
            line.startUrl = option_value(argument, QStringLiteral("--url="));
            line.logLines << QStringLiteral("[INFO] Application :: parameters :: connect url :: ")
                                 + *line.startUrl;
        } else if (argument.contains(QLatin1String("--debug"))) {
            line.logLevel = 1;
        } else if (argument.contains(QLatin1String("--streamingport"))) {
            // Recognised, so that it is not taken for a later option.
        } else if (argument.contains(QLatin1String("--kiosk="))) {
            line.fullScreen = true;
            line.kiosk = true;
            line.gpuDecode = false;
            line.startUrl = option_value(argument, QStringLiteral("--kiosk="));
        } else if (argument.contains(QLatin1String("--cameras_limit"))) {
            bool ok = false;
            const int limit = option_value(argument, QStringLiteral("--cameras_limit=")).toInt(&ok);
            // Text that is no integer, such as "--cameras_limit=abc", leaves the field unset, so
            // it stays distinct from a given 0.
            if (ok)
                line.camerasLimit = limit;
        } else if (argument.contains(QLatin1String("--gpu-decode"))) {
            line.gpuDecode = true;
        } else if (argument.contains(QLatin1String("--size="))) {
            const QString value = option_value(argument, QStringLiteral("--size="));
            if (value.contains(QLatin1Char('x'))) {
                // Empty parts are kept so that each number holds its place: "1280x720" gives 1280
                // and 720, while "x720" gives width 0 and height 720 instead of moving 720 to the
                // width.
                const QStringList parts = value.split(QLatin1Char('x'), Qt::KeepEmptyParts);
                line.minimumWidth = parts.value(0).toInt();
                line.minimumHeight = parts.value(1).toInt();
            }
        } else if (argument.contains(QLatin1String("--user_path="))) {
            line.userPath = option_value(argument, QStringLiteral("--user_path="));
        } else if (argument.contains(QLatin1String("--version"))) {
            // Only the first --version fixes the position. With "--fullscreen --version --url=a"
            // one log line exists by then, so the index is 1 and the version line falls between
            // the other two.
            if (!line.printVersion)
                line.versionLineIndex = int(line.logLines.size());
            line.printVersion = true;
        } else if (argument.contains(QLatin1String("--external_path="))) {
            line.externalPath = option_value(argument, QStringLiteral("--external_path="));
        } else if (argument.contains(QLatin1String("--disable_autoupdate"))) {
            line.autoUpdate = false;
        } else if (argument.contains(QLatin1String("--packet_type="))) {
            const QString value = option_value(argument, QStringLiteral("--packet_type="));
            if (value.contains(QLatin1String("rpm")) || value.contains(QLatin1String("deb"))) {
                line.logLines
                    << QStringLiteral("[INFO] Application :: parameters :: set app standalone to FALSE");
                line.standalone = false;
                // A value that contains both words counts as rpm.
                line.packageKind = value.contains(QLatin1String("rpm")) ? QStringLiteral("rpm")
                                                                         : QStringLiteral("deb");
            }
        }
    }
    return line;
}
