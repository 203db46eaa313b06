// The command line: containment matching in a fixed order, first match wins, option values.
#include "core/commandline.h"

#include <QTest>

// Feeds argument lists to parse_command_line and compares the result with short expected texts.
// Each table row passes through summary(), which turns the CommandLine into one line holding just
// the options that were set, so an empty expected text means that none of them was. The log lines
// and the version index are not part of that text and have their own test.
Q_DECLARE_METATYPE(CommandLine)

namespace {
QString show(const std::optional<QString> &v) { return v ? *v : QStringLiteral("<unset>"); }
QString show(const std::optional<int> &v) { return v ? QString::number(*v) : QStringLiteral("<unset>"); }
QString show(const std::optional<bool> &v) { return v ? (*v ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("<unset>"); }

// One text per row so a table can name what it expects in a few words.
QString summary(const CommandLine &c)
{
    QStringList parts;
    // Tests whether a value is present, not whether it is true, so an option set to false still
    // shows, as in gpu=false. The order of the parts is fixed here and does not follow the
    // arguments.
    if (c.fullScreen) parts << QStringLiteral("fullscreen=") + show(c.fullScreen);
    if (c.startUrl) parts << QStringLiteral("url=") + show(c.startUrl);
    if (c.logLevel) parts << QStringLiteral("log=") + show(c.logLevel);
    if (c.kiosk) parts << QStringLiteral("kiosk=") + show(c.kiosk);
    if (c.gpuDecode) parts << QStringLiteral("gpu=") + show(c.gpuDecode);
    if (c.camerasLimit) parts << QStringLiteral("cameras=") + show(c.camerasLimit);
    if (c.minimumWidth) parts << QStringLiteral("minw=") + show(c.minimumWidth);
    if (c.minimumHeight) parts << QStringLiteral("minh=") + show(c.minimumHeight);
    if (c.userPath) parts << QStringLiteral("user=") + show(c.userPath);
    if (c.externalPath) parts << QStringLiteral("external=") + show(c.externalPath);
    if (c.autoUpdate) parts << QStringLiteral("autoupdate=") + show(c.autoUpdate);
    if (c.standalone) parts << QStringLiteral("standalone=") + show(c.standalone);
    if (c.printVersion) parts << QStringLiteral("version");
    return parts.join(QLatin1Char(' '));
}
} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void readsOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("program path alone") << QStringList{"/opt/k/bin/Kestrova"} << "";
        QTest::newRow("url") << QStringList{"--url=https://192.0.2.10:8443/x"}
                             << "url=https://192.0.2.10:8443/x";
        // The match needs just "--url", but the text removed is "--url=". Without the equals sign
        // nothing is removed and the whole argument becomes the value.
        QTest::newRow("url without =") << QStringList{"--url"} << "url=--url";
        QTest::newRow("capitals ignored") << QStringList{"--URL=https://h/"} << "";
        QTest::newRow("text before the option stays")
            << QStringList{"x--url=http://h/"} << "url=xhttp://h/";
        QTest::newRow("every occurrence removed")
            << QStringList{"--url=a--url=b"} << "url=ab";
        // One kiosk argument sets four options, and switches GPU decoding off explicitly instead
        // of leaving it unset.
        QTest::newRow("kiosk") << QStringList{"--kiosk=https://192.0.2.10/"}
                               << "fullscreen=true url=https://192.0.2.10/ kiosk=true gpu=false";
        // Arguments apply in turn, so a later --gpu-decode overrides the false that kiosk set.
        QTest::newRow("kiosk then gpu") << QStringList{"--kiosk=http://h/", "--gpu-decode"}
                                        << "fullscreen=true url=http://h/ kiosk=true gpu=true";
        // A camera limit that is no number leaves the option unset, unlike the size rows below,
        // where an unreadable part becomes 0.
        QTest::newRow("cameras not a number") << QStringList{"--cameras_limit=abc"} << "";
        QTest::newRow("cameras") << QStringList{"--cameras_limit=8"} << "cameras=8";
        QTest::newRow("size") << QStringList{"--size=1280x720"} << "minw=1280 minh=720";
        QTest::newRow("size missing height") << QStringList{"--size=1280x"} << "minw=1280 minh=0";
        // With no x to split at, neither dimension is set, not even the width.
        QTest::newRow("size without x") << QStringList{"--size=1280"} << "";
        QTest::newRow("size not numbers") << QStringList{"--size=axb"} << "minw=0 minh=0";
        QTest::newRow("packet deb") << QStringList{"--packet_type=deb"} << "standalone=false";
        QTest::newRow("packet rpm") << QStringList{"--packet_type=rpm"} << "standalone=false";
        // Just deb and rpm set standalone to false; another type leaves it unset, not true.
        QTest::newRow("packet zip") << QStringList{"--packet_type=zip"} << "";
        QTest::newRow("paths") << QStringList{"--user_path=/u", "--external_path=/e/"}
                               << "user=/u external=/e/";
        QTest::newRow("flags") << QStringList{"--fullscreen", "--debug", "--disable_autoupdate",
                                              "--version", "--streamingport=9000"}
                               << "fullscreen=true log=1 autoupdate=false version";
        // The first option in table order that the argument contains decides.
        QTest::newRow("fullscreen before url") << QStringList{"--url=--fullscreen"}
                                               << "fullscreen=true";
        // The argument contains both option names and url is tried first. It has no "--url=" to
        // remove, so the value keeps the kiosk text.
        QTest::newRow("url before kiosk") << QStringList{"--kiosk=--url"} << "url=--kiosk=--url";
        // The port option matches first and sets nothing shown here, so the size in the same
        // argument is never read.
        QTest::newRow("streamingport hides later options")
            << QStringList{"--streamingport--size=1x2"} << "";
    }

    void readsOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(summary(parse_command_line(arguments)), expected);
    }

    void logsInArgumentOrder()
    {
        const CommandLine line = parse_command_line(
            {"--packet_type=deb", "--version", "--url=http://h/?key=1", "--fullscreen"});
        QCOMPARE(line.logLines,
                 QStringList({"[INFO] Application :: parameters :: set app standalone to FALSE",
                              "[INFO] Application :: parameters :: connect url :: http://h/?key=1",
                              "[INFO] Application :: parameters :: set fullscreen"}));
        QCOMPARE(line.versionLineIndex, 1);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
