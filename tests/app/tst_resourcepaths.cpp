// Every ":/" and "qrc:/" path that the program's and libraries' sources name loads from the
// resources the program links. The source tree is read at test time, so a name added without its
// file, or a file compiled where the program does not get it, fails here with its file:line.
#include "tests/support/widget_suite.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTest>

// The libraries that register their own .qrc do it when their first widget is built; the
// program does all of them over a session, so the check does them all up front.
const char *const kLibraryResources[] = {"exporticons", "bandeau",      "shell",
                                         "transcode",   "playerimages", "player"};

static void register_library_resources()
{
    Q_INIT_RESOURCE(exporticons);
    Q_INIT_RESOURCE(bandeau);
    Q_INIT_RESOURCE(shell);
    Q_INIT_RESOURCE(transcode);
    Q_INIT_RESOURCE(playerimages);
    Q_INIT_RESOURCE(player);
}

namespace {

// Downloaded by scripts/install-deps.sh; the program falls back to a system face without it.
const QString kDownloadedFont =
    QStringLiteral(":/imgs/fonts/Public_Sans/static/PublicSans-Regular.ttf");
// Where the player's buttons take the icon named by their `iconSource`.
const QString kQmlIconFolder = QStringLiteral(":/qml/Zavevari/resources/icons/");

struct NamedPath
{
    QString path;  // as a QFile path (":/…")
    QString where; // file:line in the source tree
};

QString as_file_path(const QString &named)
{
    return named.startsWith(QLatin1String("qrc:")) ? named.mid(3) : named;
}

QList<NamedPath> scan_sources()
{
    // A literal that is a resource path (not "://" of a URL), a style sheet's url(...), and in
    // QML the icon names the player's buttons turn into paths.
    static const QRegularExpression literal(
        QString::fromUtf8("[\"']((?:qrc)?:/(?!/)[^\"'\\\\]*)[\"']"));
    static const QRegularExpression url(
        QString::fromUtf8("url\\(\\s*[\"']?((?:qrc)?:/(?!/)[^)\"'\\s]*)"));
    static const QRegularExpression icon_line(QString::fromUtf8("\\biconSource\\s*:(.*)"));
    static const QRegularExpression model_icon(QString::fromUtf8("\\bicon\\s*:\\s*\"([^\"/]+)\""));
    static const QRegularExpression bare_name(QString::fromUtf8("\"([^\"/]+)\""));

    const QDir root(QStringLiteral(KESTROVA_SOURCE_DIR));
    const QStringList folders =
        QStringLiteral(KESTROVA_SOURCE_FOLDERS).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QList<NamedPath> named;
    for (const QString &folder : folders) {
        QDirIterator it(root.filePath(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml"),
                         QStringLiteral("*.js"), QStringLiteral("*.qss")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile source(file);
            if (!source.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            const bool qml = file.endsWith(QLatin1String(".qml"));
            const QString relative = root.relativeFilePath(file);
            int number = 0;
            while (!source.atEnd()) {
                const QString line = QString::fromUtf8(source.readLine());
                ++number;
                const QString where = relative + QLatin1Char(':') + QString::number(number);
                for (const auto *pattern : {&literal, &url}) {
                    auto matches = pattern->globalMatch(line);
                    while (matches.hasNext())
                        named.append({as_file_path(matches.next().captured(1)), where});
                }
                if (!qml)
                    continue;
                const auto icon = icon_line.match(line);
                if (icon.hasMatch()) {
                    // `iconSource: "play"` names play.svg; `iconFolder + "home.svg"` names it
                    // whole.
                    const QString value = icon.captured(1);
                    const bool whole = value.contains(QLatin1String("iconFolder"));
                    auto names = bare_name.globalMatch(value);
                    while (names.hasNext()) {
                        const QString name = names.next().captured(1);
                        named.append(
                            {kQmlIconFolder + name + (whole ? QString() : QStringLiteral(".svg")),
                             where});
                    }
                }
                // Models whose delegates take `iconSource: modelData.icon`.
                auto icons = model_icon.globalMatch(line);
                while (icons.hasNext())
                    named.append(
                        {kQmlIconFolder + icons.next().captured(1) + QStringLiteral(".svg"),
                         where});
            }
        }
    }
    return named;
}

// Empty when the path loads, else why not.
QString load_problem(const QString &path)
{
    const QFileInfo info(path);
    if (path.endsWith(QLatin1Char('/')))
        return info.isDir() ? QString() : QStringLiteral("no such resource folder");
    if (!info.exists())
        return QStringLiteral("not compiled in");
    const QByteArray suffix = info.suffix().toLower().toLatin1();
    if (suffix == "ttf" || suffix == "otf") {
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0)
            return QStringLiteral("not a loadable font");
        QFontDatabase::removeApplicationFont(id);
        return QString();
    }
    if (QImageReader::supportedImageFormats().contains(suffix)) {
        QImageReader reader(path);
        const QImage image = reader.read();
        return image.isNull() ? QStringLiteral("unreadable image: ") + reader.errorString()
                              : QString();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable: ") + file.errorString();
    return file.size() > 0 ? QString() : QStringLiteral("empty");
}

} // namespace

class ResourcePathsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { register_library_resources(); }

    // A library resource registered in the sources but not above would fail as not compiled in.
    void everyLibraryResourceIsRegisteredHere()
    {
        static const QRegularExpression init(QString::fromUtf8("Q_INIT_RESOURCE\\((\\w+)\\)"));
        QStringList known;
        for (const char *name : kLibraryResources)
            known.append(QString::fromLatin1(name));
        const QDir root(QStringLiteral(KESTROVA_SOURCE_DIR));
        QStringList missing;
        for (const QString &folder :
             QStringLiteral(KESTROVA_SOURCE_FOLDERS).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            QDirIterator it(root.filePath(folder), {QStringLiteral("*.cpp")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile source(it.next());
                if (!source.open(QIODevice::ReadOnly))
                    continue;
                auto matches = init.globalMatch(QString::fromUtf8(source.readAll()));
                while (matches.hasNext()) {
                    const QString name = matches.next().captured(1);
                    if (!known.contains(name))
                        missing.append(root.relativeFilePath(source.fileName()) +
                                       QStringLiteral(": ") + name);
                }
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    // Paths the code builds at run time from pieces (an icon name put between a folder and a
    // suffix in C++, "%1" arguments) are not named whole in the sources and are left out.
    void everyNamedResourceLoads()
    {
        const QList<NamedPath> named = scan_sources();
        // A scan that finds nothing would pass; these are named in the landed sources.
        QStringList seen;
        for (const NamedPath &entry : named)
            seen.append(entry.path);
        QVERIFY2(named.size() > 50, qPrintable(QString::number(named.size())));
        QVERIFY(seen.contains(QStringLiteral(":/imgs/SVG/add.svg")));
        QVERIFY(seen.contains(QStringLiteral(":/imgs/arrow_up2.png")));
        QVERIFY(seen.contains(QStringLiteral(":/qml/Zavevari/resources/icons/play.svg")));

        QStringList failures;
        for (const NamedPath &entry : named) {
            if (entry.path == kDownloadedFont && !QFile::exists(entry.path)) {
                qInfo("skipped %s (%s): the font of scripts/install-deps.sh is not downloaded "
                      "here",
                      qPrintable(entry.path), qPrintable(entry.where));
                continue;
            }
            const QString problem = load_problem(entry.path);
            if (!problem.isEmpty())
                failures.append(entry.where + QStringLiteral(": ") + entry.path +
                                QStringLiteral(" (") + problem + QLatin1Char(')'));
        }
        QVERIFY2(
            failures.isEmpty(),
            qPrintable(QStringLiteral("%1 named resource(s) do not load:\n").arg(failures.size()) +
                       failures.join(QLatin1Char('\n'))));
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<ResourcePathsTest>(argc, argv);
}

#include "tst_resourcepaths.moc"
