// Crash reports: the scan after a real crash and over planted files, the form driven offscreen,
// the upload to a TLS report service recording the POST (checked part by part and against
// sha256sum), and the service's delivery rule.
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "maintenance/crashfilechecker.h"
#include "maintenance/detaildialog.h"
#include "maintenance/dumpsender.h"
#include "maintenance/reporterwidget.h"
#include "platform/crash_capture.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

QString reports() { return CrashFileChecker::reports_folder(); }

// Creates missing folders, writes the bytes and, when a date is given, sets the file's
// modification time with touch. A failed check in here only leaves this helper: the test is marked
// as failed, but its caller runs on.
void write_file(const QString &path, const QByteArray &bytes, const QString &touchDate = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closed before touch runs, so that no late write renews the modification time.
    file.close();
    if (!touchDate.isEmpty())
        QCOMPARE(QProcess::execute(QStringLiteral("touch"), {"-d", touchDate, path}), 0);
}

// Counts only visible forms, so one that is closed but not yet deleted is left out.
QList<ReporterWidget *> forms()
{
    QList<ReporterWidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *form = qobject_cast<ReporterWidget *>(widget); form && form->isVisible())
            found << form;
    }
    return found;
}

// Closes every open form. forms() returns a list of its own, so closing does not disturb the loop.
void close_forms()
{
    for (ReporterWidget *form : forms())
        form->close();
    // Deferred deletions normally wait for the event loop. Sending them here releases the closed
    // forms before the next step looks for widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Lists hidden dumps too, so tests can see files the scan leaves alone. The list is sorted because
// directory order is not fixed.
QStringList dumps_left()
{
    QStringList left;
    QDirIterator it(reports(), {QStringLiteral("*.dmp")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        left << QDir(reports()).relativeFilePath(it.next());
    left.sort();
    return left;
}

// Takes the digest from the system's sha256sum, so the sender's digests are checked against a
// separate implementation. The output is "digest  path", of which the first word is kept; if the
// tool can't run, the result is empty.
QByteArray sha256sum_of(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    process.waitForFinished(10000);
    return process.readAllStandardOutput().split(' ').value(0);
}

// One part of a multipart body, with the header names already cut from the two header values.
struct Part
{
    QByteArray disposition;
    QByteArray contentType;
    QByteArray body;
};

// The parts of a multipart body, as the service reads them.
QList<Part> parts_of(const QByteArray &body, bool *wellFormed)
{
    const QByteArray delimiter = QByteArray("--") + DumpSender::kBoundary;
    QList<Part> parts;
    *wellFormed = body.endsWith(delimiter + "--\r\n") && body.count(delimiter + "--") == 1;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        at += delimiter.size();
        // A delimiter followed by "--" closes the whole body, so no part follows it.
        if (body.mid(at, 2) == "--")
            break;
        at += 2; // CR LF
        const qsizetype headEnd = body.indexOf("\r\n\r\n", at);
        // The line break before a delimiter belongs to the delimiter and not to the content, so it
        // is part of the search text and stays out of the body.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd);
        // Either the blank line after the headers or the next delimiter is absent. The parts read
        // so far are returned, but the body counts as malformed.
        if (headEnd < 0 || next < 0) {
            *wellFormed = false;
            break;
        }
        Part part;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        for (const QByteArray &line : body.mid(at, headEnd - at).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.startsWith("Content-Disposition: "))
                part.disposition = l.mid(21);
            else if (l.startsWith("Content-Type: "))
                part.contentType = l.mid(14);
        }
        // The four bytes of the blank line are skipped: with headEnd 100 and next 150 the body
        // starts at 104 and is 46 bytes long.
        part.body = body.mid(headEnd + 4, next - headEnd - 4);
        parts << part;
        // Steps over the line break to the delimiter itself, where the top of the loop expects to
        // stand.
        at = next + 2;
    }
    return parts;
}

// Maps each text field to its value and leaves file parts out. A repeated name would replace the
// earlier value, so tests that must notice duplicates also compare the number of parts.
QHash<QByteArray, QByteArray> fields_of(const QList<Part> &parts)
{
    QHash<QByteArray, QByteArray> fields;
    for (const Part &part : parts) {
        if (part.disposition.contains("filename="))
            continue;
        // Split at the quotes, form-data; name="os" gives os as its second piece.
        fields.insert(part.disposition.split('"').value(1), part.body);
    }
    return fields;
}

// Returns a pointer into the caller's list, valid only while that list lives unchanged, or null
// when no file part has this name.
const Part *file_part(const QList<Part> &parts, const QByteArray &name)
{
    for (const Part &part : parts) {
        if (part.disposition.startsWith("form-data; name=\"" + name + "\"; filename="))
            return &part;
    }
    return nullptr;
}

// Answers the next message box with OK and keeps its title and text.
void answer_next_box(QString *title, QString *text)
{
    // Must be called before the click that opens the box. The click blocks in the box's own event
    // loop, and that loop runs this timer. Both strings must live until then; if no box is open
    // they keep their old content.
    QTimer::singleShot(0, [title, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        *title = box->windowTitle();
        *text = box->text();
        box->accept();
    });
}

} // namespace

// Each test starts from an empty reports folder and a fresh log. Most plant dump files, let
// checkCrashReports() decide which one is offered, and then work the form it opens through the
// object names of its widgets.
class CrashReportsTest : public QObject
{
    Q_OBJECT

    TestCert m_ca;
    // Holds bytes that are not valid UTF-8, so a sender that turned the log into text and back
    // would change both the content and its digest.
    static constexpr char kLogBytes[] = "log line\n\xff\xfe not utf-8 \xc3\x28\n";
    // The explicit length leaves out the terminating null byte.
    QByteArray m_log = QByteArray(kLogBytes, sizeof kLogBytes - 1);

private slots:
    void initTestCase()
    {
        // One CA serves the whole suite: it replaces the built-in one, so the report service's
        // certificate, signed by it, is accepted.
        m_ca = CertFactory::makeCa(QStringLiteral("Report Test CA"));
        builtin_ca::set_test_override(m_ca.certPem);
    }
    void cleanupTestCase() { builtin_ca::set_test_override(QByteArray()); }
    void init()
    {
        // Deletes dumps an earlier test or row left behind, since the scan looks through the whole
        // folder and its subfolders.
        QDir(reports()).removeRecursively();
        write_file(DumpSender::report_log_path(), m_log);
        Http_singleton::instance()->set_display_only_usb_device_in_transmission(false);
    }
    // Runs after failed tests as well, so a form left open is not counted by the next one.
    void cleanup() { close_forms(); }

    void offersTheReportARealCrashLeft()
    {
        QProcess child;
        // Starts this same program in its crash mode, handled at the top of main. It gets the
        // parent of the reports folder as the capture's database, so the new dump ends up where
        // the scan looks.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crash-child"), QFileInfo(reports()).path()});
        QVERIFY(child.waitForFinished(20000));
        // Tells death by a signal from the child's own exit codes 3 and 4, which are normal exits.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(dumps_left().size(), 1);
        CrashFileChecker::checkCrashReports();
        QCOMPARE(forms().size(), 1);
        auto *date = forms().first()->findChild<QLabel *>("crashdateLabel");
        // Only the first two digits of the year are fixed, as the date is that of the crash just
        // made.
        QVERIFY(date->text().startsWith(QStringLiteral("Date de génération du fichier dump : 20")));
        QCOMPARE(forms().first()->windowTitle(), QStringLiteral("Rapport de plantage"));
        QVERIFY(forms().first()->windowFlags() & Qt::WindowStaysOnTopHint);
    }

    void scanKeepsTheNewest_data()
    {
        QTest::addColumn<QStringList>("files"); // path|touch date
        QTest::addColumn<bool>("usbOnly");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("offered");
        QTest::newRow("none") << QStringList{"notes.txt|2024-01-01 10:00"} << false
                              << QStringList() << false;
        // The newest dump wins wherever it lies: the one from March in the subfolder stays and the
        // two older ones are deleted.
        QTest::newRow("three, one in a subfolder")
            << QStringList{"a.dmp|2024-01-01 10:00", "sub/b.dmp|2024-03-01 10:00",
                           "c.dmp|2024-02-01 10:00"}
            << false << QStringList{"sub/b.dmp"} << true;
        // The hidden dump and the .txt file are newer, yet neither is offered in place of old.dmp,
        // and the hidden dump is not deleted either.
        QTest::newRow("hidden and other suffix ignored")
            << QStringList{".hidden.dmp|2025-01-01 10:00", "x.dmp.txt|2025-01-01 10:00",
                           "old.dmp|2020-01-01 10:00"}
            << false << QStringList{".hidden.dmp", "old.dmp"} << true;
        // In this mode no form opens and even the newest dump is deleted.
        QTest::newRow("usb only") << QStringList{"a.dmp|2024-01-01 10:00", "s/b.dmp|2024-03-01 10:00"}
                                  << true << QStringList() << false;
    }
    void scanKeepsTheNewest()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, usbOnly);
        QFETCH(QStringList, left);
        QFETCH(bool, offered);
        // Each entry is "path|date": the part before the bar is the file below the reports folder,
        // the part after it goes to touch.
        for (const QString &entry : files)
            write_file(reports() + "/" + entry.section('|', 0, 0), "report", entry.section('|', 1));
        Http_singleton::instance()->set_display_only_usb_device_in_transmission(usbOnly);
        CrashFileChecker::checkCrashReports();
        QCOMPARE(dumps_left(), left);
        QCOMPARE(forms().size(), offered ? 1 : 0);
    }

    void equalTimesKeepTheFirstMet()
    {
        write_file(reports() + "/one.dmp", "1", "2024-01-01 10:00");
        write_file(reports() + "/two.dmp", "2", "2024-01-01 10:00");
        // Directory order is not fixed, so the test walks the folder with the same kind of
        // iterator to learn which file comes first. Of two equally old dumps that one must stay,
        // so a later file replaces it only when it is strictly newer.
        QDirIterator it(reports(), {QStringLiteral("*.dmp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        const QString first = QFileInfo(it.next()).fileName();
        CrashFileChecker::checkCrashReports();
        QCOMPARE(dumps_left(), QStringList{first});
    }

    void formChecksThenSends_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("dumpLeft");
        QTest::addColumn<bool>("logEmptied");
        // Dump and log are judged separately, each by its own status. For the log, "UPLOAD OK"
        // counts as delivered just as "OK" does in a later row.
        QTest::newRow("both ok") << "{\"upload_file_minidump\":{\"status\":\"OK\"},"
                                    "\"upload_file_log\":{\"status\":\"UPLOAD OK\"}}"
                                 << false << true;
        // Error code 4 counts as delivered, so the dump is deleted although the status is ERROR.
        // The answer does not mention the log, so the log keeps its content.
        QTest::newRow("error 4 counts") << "{\"upload_file_minidump\":{\"status\":\"ERROR\","
                                           "\"status_info\":{\"error_code\":4}}}"
                                        << false << false;
        QTest::newRow("error 3 does not") << "{\"upload_file_minidump\":{\"status\":\"ERROR\","
                                             "\"status_info\":{\"error_code\":3}}}"
                                          << true << false;
        // The log is emptied on its own status, while the dump, missing from the answer, stays for
        // another try.
        QTest::newRow("log only ok") << "{\"upload_file_log\":{\"status\":\"OK\"}}" << true << true;
        // The status is compared with case, so "ok" does not count as delivered.
        QTest::newRow("lower-case ok") << "{\"upload_file_minidump\":{\"status\":\"ok\"}}" << true
                                       << false;
        QTest::newRow("not json") << "<html>busy</html>" << true << false;
        // Not an answer text but a marker: the server drops the connection instead of replying.
        QTest::newRow("dropped") << "DROP" << true << false;
    }
    void formChecksThenSends()
    {
        QFETCH(QString, answer);
        QFETCH(bool, dumpLeft);
        QFETCH(bool, logEmptied);
        TestHttpServer service;
        service.setTlsCertificate(CertFactory::makeServer(m_ca));
        QVERIFY(service.listen(true));
        service.route("/traitement", answer == QLatin1String("DROP")
                                         ? TestReply::drop()
                                         : TestReply::json(answer.toUtf8()));
        DumpSender::set_test_service_url(service.url("/traitement"));
        // Contains a null byte, so the length is taken from the array; a plain C string would end
        // after "MDMP".
        static constexpr char kDumpBytes[] = "MDMP\x00\x01\x02 crash";
        const QByteArray dump(kDumpBytes, sizeof kDumpBytes - 1);
        // The name has two dots on purpose: the upload must shorten it to 9f2c.dmp, which is
        // checked further down.
        const QString dumpPath = reports() + "/9f2c.report.dmp";
        write_file(dumpPath, dump, "2024-05-01 10:30:15");
        // Before the answer may delete it.
        const QByteArray dumpDigest = sha256sum_of(dumpPath);
        const QByteArray logDigest = sha256sum_of(DumpSender::report_log_path());
        // A SHA-256 digest is 64 hex digits. This stops the test if sha256sum gave nothing, before
        // an empty value is used as the expected one.
        QCOMPARE(dumpDigest.size(), 64);

        CrashFileChecker::checkCrashReports();
        QCOMPARE(forms().size(), 1);
        // The pointer turns null when the form is deleted, which is how the test later sees that
        // sending released it.
        QPointer<ReporterWidget> form = forms().first();
        auto *send = form->findChild<QPushButton *>("restartButton");
        auto *email = form->findChild<QLineEdit *>("emailLineEdit");
        auto *comment = form->findChild<QTextEdit *>("commentTextEdit");

        // Untouched comment: the first warning, even with an address.
        QTest::keyClicks(email, QStringLiteral("op@site.test"));
        QString title, text;
        // Queued before the click, because click() does not return until the box is answered.
        answer_next_box(&title, &text);
        send->click();
        QCOMPARE(title, QStringLiteral("Détails non fournis"));
        QCOMPARE(text, QStringLiteral("Veuillez entrer un descriptif de la cause du plantage avant "
                                      "de soumettre le rapport."));
        // Comment given, address erased: the second warning.
        comment->setFocus();
        QTest::keyClicks(comment, QStringLiteral("Ecran noir"));
        comment->insertPlainText(QStringLiteral(" après la connexion")); // beyond the key table

        email->clear();
        answer_next_box(&title, &text);
        send->click();
        QCOMPARE(title, QStringLiteral("Adresse e-mail non fournis"));
        // Neither refused attempt may have closed the form.
        QVERIFY(form);
        QTest::keyClicks(email, QStringLiteral("op@site.test"));
        send->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form, 5000); // closed and released
        QVERIFY(service.waitForRequests(1, 10000));

        const RecordedRequest request = service.lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("content-type"),
                 QByteArray("multipart/form-data; boundary=") + DumpSender::kBoundary);
        QCOMPARE(request.header("referer"), service.url("/traitement").toString().toUtf8());
        bool wellFormed = false;
        const QList<Part> parts = parts_of(request.body, &wellFormed);
        QVERIFY(wellFormed);
        const QHash<QByteArray, QByteArray> fields = fields_of(parts);
        const QHash<QByteArray, QByteArray> expected = {
            {"os", ReporterWidget::os_text().toUtf8()},
            {"product_name", "KESTROVA"},
            {"version", "3.4.5"},
            {"dumpdate", "2024-05-01 10:30:15"},
            {"email", "op@site.test"},
            {"comment", QStringLiteral("Ecran noir après la connexion").toUtf8()},
            {"sha_log", logDigest},
            {"sha_dump", dumpDigest}};
        // Compares the whole map, so a missing field and an unexpected one both fail. The digests
        // are those taken before sending, and dumpdate is the time given to touch.
        QCOMPARE(fields, expected);
        const Part *dumpPart = file_part(parts, "upload_file_minidump");
        QVERIFY(dumpPart);
        // Everything from the first dot of the dump's name is replaced by .dmp.
        QVERIFY(dumpPart->disposition.endsWith("filename=\"9f2c.dmp\""));
        QCOMPARE(dumpPart->contentType, QByteArray("application/octet-stream"));
        QCOMPARE(dumpPart->body, dump);
        const Part *logPart = file_part(parts, "upload_file_log");
        QVERIFY(logPart);
        // Unlike the dump, the log is sent with its full path as the file name.
        QVERIFY(logPart->disposition.endsWith("filename=\"" + DumpSender::report_log_path().toUtf8()
                                              + "\""));
        // The log's bytes as read, so that sha_log describes them.
        QCOMPARE(logPart->body, m_log);
        // The file parts follow the text fields.
        QCOMPARE(parts.size(), expected.size() + 2);
        // The dump is next to last, which together with the count above leaves the log as the last
        // part.
        QVERIFY(parts.at(parts.size() - 2).disposition.contains("upload_file_minidump"));

        // The request arrives before its answer is handled, so the outcome on disk is waited for,
        // not read at once.
        QTRY_COMPARE_WITH_TIMEOUT(QFile::exists(dumpPath), dumpLeft, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(DumpSender::report_log_path()).size() == 0, logEmptied,
                                  5000);
        // A sender of our own goes once the answer is handled, its manager with it.
        QPointer<DumpSender> sender = new DumpSender();
        QPointer<QNetworkAccessManager> manager;
        // If the first upload had the dump deleted, an empty path sends a report with the log
        // alone.
        sender->send(dumpLeft ? dumpPath : QString());
        manager = sender->findChild<QNetworkAccessManager *>();
        QVERIFY(manager);
        QTRY_VERIFY_WITH_TIMEOUT(!sender && !manager, 10000);
        DumpSender::set_test_service_url(QUrl());
    }

    // Opens the form without a dump and without a date, which leaves the date label empty and the
    // dump out of the details text.
    void logOnlyReport()
    {
        CrashFileChecker::openReporter(QString(), QString());
        QCOMPARE(forms().size(), 1);
        ReporterWidget *form = forms().first();
        QCOMPARE(form->findChild<QLabel *>("crashdateLabel")->text(), QString());
        form->findChild<QPushButton *>("detailButton")->click();
        auto *details = form->findChild<DetailDialog *>();
        QVERIFY(details && details->isVisible());
        QCOMPARE(details->text(),
                 QStringLiteral("Les informations suivantes seront envoyées:\n\nOS : ")
                     + ReporterWidget::os_text()
                     + QStringLiteral("\nNom produit : KESTROVA\nVersion : 3.4.5\n"));
        DumpSender sender;
        bool wellFormed = false;
        const QList<Part> parts = parts_of(sender.build_body(QString()), &wellFormed);
        QVERIFY(wellFormed);
        QVERIFY(!file_part(parts, "upload_file_minidump"));
        QVERIFY(file_part(parts, "upload_file_log"));
        const auto fields = fields_of(parts);
        // With no dump to describe, sha_dump carries the log's digest instead of being left out.
        QCOMPARE(fields.value("sha_dump"), fields.value("sha_log"));
        QVERIFY(!fields.contains("dumpdate"));
        // This sender was given neither address nor comment, so both fields are absent, not
        // present and empty.
        QVERIFY(!fields.contains("email") && !fields.contains("comment"));
        // "Quitter" empties the log.
        QPointer<ReporterWidget> guard = form;
        form->findChild<QPushButton *>("quitButton")->click();
        // The form is released some time after the click, so the test waits for the pointer to
        // turn null.
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 5000);
        QCOMPARE(QFileInfo(DumpSender::report_log_path()).size(), 0);
    }

    // With the log removed and a dump path that does not exist, the body must still be well
    // formed. The digests, date and log part are left out, and only the three fields that need no
    // file remain.
    void unreadableFilesLeaveTheirFieldsOut()
    {
        QFile::remove(DumpSender::report_log_path());
        DumpSender sender;
        bool wellFormed = false;
        const QList<Part> parts = parts_of(sender.build_body(reports() + "/missing.dmp"), &wellFormed);
        QVERIFY(wellFormed);
        const auto fields = fields_of(parts);
        QCOMPARE(QSet<QByteArray>(fields.keyBegin(), fields.keyEnd()),
                 QSet<QByteArray>({"os", "product_name", "version"}));
        QVERIFY(!file_part(parts, "upload_file_log"));
    }

    void discardRemovesTheDump()
    {
        write_file(reports() + "/d.dmp", "x", "2024-01-01 10:00");
        CrashFileChecker::checkCrashReports();
        QCOMPARE(forms().size(), 1);
        forms().first()->findChild<QPushButton *>("quitButton")->click();
        // Checked right after the click, without waiting: quitting deletes the dump and empties
        // the log before click() returns.
        QCOMPARE(dumps_left(), QStringList());
        QCOMPARE(QFileInfo(DumpSender::report_log_path()).size(), 0);
    }

    // Scans the same dump twenty times and closes the form each time. Closing neither deletes the
    // dump nor leaves a widget behind, so each round finds exactly one form.
    void repeatedScansLeaveNoWidgets()
    {
        write_file(reports() + "/r.dmp", "x", "2024-01-01 10:00");
        for (int round = 0; round < 20; ++round) {
            CrashFileChecker::checkCrashReports();
            QCOMPARE(forms().size(), 1);
            close_forms(); // the frame's close: the dump stays for the next window
        }
        QCOMPARE(dumps_left(), QStringList{"r.dmp"});
        // Counts all top-level widgets, hidden ones included, which forms() would not show.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::topLevelWidgets().size(), 0, 5000);
    }
};

// A real invalid write: UBSan would stop it before the signal the crash capture waits for.
__attribute__((no_sanitize("undefined"))) static void write_through_null()
{
    // volatile keeps the compiler from dropping a write whose result is never read.
    volatile int *nowhere = nullptr;
    *nowhere = 1;
}

// The crash mode is handled first: it needs no GUI and no replaced home folder, because the parent
// passes the target folder. It returns 3 if the capture can't be installed and 4 if the write did
// not end the process.
int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--crash-child") == 0) {
        QCoreApplication app(argc, argv);
        const QString database = QString::fromLocal8Bit(argv[2]);
        if (!platform::install_crash_capture(database, database + "/metrics", {}))
            return 3;
        write_through_null();
        return 4;
    }
    // The home folder and the platform plugin must both be set before QApplication is created,
    // since it picks the plugin in its constructor. A plugin chosen in the environment is kept, so
    // the forms can also be watched on a real screen.
    kestrova_test::isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CrashReportsTest suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "tst_crashreports.moc"
