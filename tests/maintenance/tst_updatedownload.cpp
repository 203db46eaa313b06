// An accepted offer: the question's texts, the download into the chosen file with its progress
// dialog, the SHA-256 check before anything stays under the target name, the installer start,
// and every refusal, cancel, stall and broken transfer on the way.
#include "tests/maintenance/update_store.h"
#include "tests/shell/recorded_log.h"
#include "tests/support/widget_suite.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace update_test;

namespace {

// Builds the same bytes for the same size, so the data function and the test can each compute them
// and agree on the digest. The values start 7, 138, 13 and repeat after 256 bytes; a lost or
// shifted piece therefore changes the content.
QByteArray package_bytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) & 0xff);
    return bytes;
}

// "ab cd:ef" style: upper case with blanks and colons between byte pairs.
QString decorated(const QByteArray &hex)
{
    // Traced for "abcd": the pairs are AB and CD, joined to "AB: CD", with one more blank at each
    // end.
    QStringList pairs;
    for (int i = 0; i < hex.size(); i += 2)
        pairs << QString::fromLatin1(hex.mid(i, 2)).toUpper();
    return QStringLiteral(" ") + pairs.join(QStringLiteral(": ")) + QStringLiteral(" ");
}

// topLevelWidgets also lists hidden windows, so an empty result means that the dialogs are
// destroyed and not merely closed.
QList<QProgressDialog *> progress_dialogs()
{
    QList<QProgressDialog *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QProgressDialog *>(widget))
            dialogs << dialog;
    }
    return dialogs;
}

// Compares beginnings only, because the rest of a line can hold paths or error texts.
bool logged(const QString &start)
{
    for (const QString &line : RecordedLog::lines()) {
        if (unquoted(line).startsWith(start))
            return true;
    }
    return false;
}

} // namespace

// All tests share one temporary folder and one target name. Several of them count the files in
// that folder, so nothing may be left there between tests.
class UpdateDownloadTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The name keeps the .deb ending of the offered package. The file does not exist until a
    // download has passed its check.
    QString target() const { return m_dir.filePath(QStringLiteral("Kestrova-3.4.6.deb")); }

    // A store whose STABLE index offers 3.4.6 at /pkg/Kestrova-3.4.6.deb.
    void offer(Store &store, const QString &sha256, const TestReply &packageReply,
               qint64 size = 0)
    {
        // The digest and the reply are passed separately, so a test can offer a package whose
        // content does not match what the index promises.
        store.listing({"3.4"});
        store.server().route(
            index_path("3.4", "STABLE"),
            TestReply::json(index_of({package("Kestrova-3.4.6.deb",
                                              store.url("/pkg/Kestrova-3.4.6.deb"), sha256,
                                              QStringLiteral("Linux/64"), size)})));
        store.server().route("/pkg/Kestrova-3.4.6.deb", packageReply);
    }

private slots:
    void init()
    {
        // Removes what the previous row kept. The return value is ignored, since the file is often
        // not there.
        QFile::remove(target());
        Http_singleton::instance()->set_up_to_date(false);
    }
    void cleanup()
    {
        // No progress dialog outlives its download.
        QTRY_VERIFY_WITH_TIMEOUT(progress_dialogs().isEmpty(), 5000);
    }

    // result is what checkAtStartup returns: false only when the installer was started. opened
    // means that the desktop was asked to open the file, even if it refused.
    void verifiesBeforeAnythingStays_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("desktopOpens");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("opened");
        const QByteArray bytes = package_bytes(300000);
        const QByteArray hex = sha256_hex(bytes);
        QTest::newRow("lower case") << QString::fromLatin1(hex) << true << false << true << true;
        // Digests are compared without regard to case, blanks or colons, so this row must end
        // exactly like the one before it.
        QTest::newRow("upper, blanks, colons") << decorated(hex) << true << false << true << true;
        // A refusal by the desktop comes after the check, so the verified file stays for the user
        // while the start-up goes on with true.
        QTest::newRow("desktop refuses") << QString::fromLatin1(hex) << false << true << true
                                         << true;
        // Changing a single digit keeps the digest well formed. The package is therefore fetched
        // in full, and only the comparison at the end can refuse it.
        QByteArray wrong = hex;
        wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
        QTest::newRow("wrong") << QString::fromLatin1(wrong) << true << true << false << false;
        QTest::newRow("missing") << QString() << true << true << false << false;
        // Three characters cannot be a SHA-256 digest, which takes 64 hex digits, so this is
        // refused early like the missing one.
        QTest::newRow("not a digest") << QStringLiteral("abc") << true << true << false << false;
    }
    void verifiesBeforeAnythingStays()
    {
        QFETCH(QString, expected);
        QFETCH(bool, desktopOpens);
        QFETCH(bool, result);
        QFETCH(bool, kept);
        QFETCH(bool, opened);
        Store store;
        QVERIFY(store.listening());
        // Must use the same size as the data function, as the expected digests were computed from
        // those bytes.
        const QByteArray bytes = package_bytes(300000);
        offer(store, expected, TestReply::text(bytes, 200, "application/octet-stream"));
        Operator op;
        op.answer = QMessageBox::Yes;
        op.saveTo = target();
        op.desktopOpens = desktopOpens;
        RecordedLog log;
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        updater.setQuitAfterInstallerLaunch(false);
        // The spies have to exist before checkAtStartup, because question, download, check and
        // installer start all happen inside that one call.
        QSignalSpy verification(&updater, &DownloadBinary::verificationFailed);
        QSignalSpy launched(&updater, &DownloadBinary::installerLaunched);
        QSignalSpy launchFailed(&updater, &DownloadBinary::installerLaunchFailed);
        QCOMPARE(updater.checkAtStartup(), result);
        log.stop();
        QCOMPARE(QFile::exists(target()), kept);
        QCOMPARE(op.opened.isEmpty(), !opened);
        // The path handed to the desktop must be the final name, not a temporary one used during
        // the transfer.
        if (opened)
            QCOMPARE(op.opened.first(), target());
        if (kept) {
            QFile file(target());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);
        } else {
            // The signal is expected once and carries the digest from the index, which is an empty
            // string in the "missing" row.
            QCOMPARE(verification.size(), 1);
            QCOMPARE(verification.first().at(0).toString(), expected.trimmed());
        }
        // Exactly one of the two launch signals is sent when the file is opened, and neither when
        // the check refused it.
        QCOMPARE(launched.size(), opened && desktopOpens ? 1 : 0);
        QCOMPARE(launchFailed.size(), opened && !desktopOpens ? 1 : 0);
        if (opened && !desktopOpens)
            QVERIFY(logged(QStringLiteral("[WARN] Auto Update :: installer not opened")));
        // Nothing but the target (or nothing at all) in the folder: no temporary left.
        const QStringList files = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
        // Hidden files are listed too, so a temporary with a leading dot would be counted.
        QCOMPARE(files.size(), kept ? 1 : 0);
        // A missing digest is refused before anything is fetched.
        if (expected.isEmpty() || expected == QLatin1String("abc"))
            QCOMPARE(store.server().requestCount("/pkg/Kestrova-3.4.6.deb"), 0);
    }

    // Checks each text of the question for an offer from TESTING that has a size, a digest and a
    // changelog. The operator's default answer declines it.
    void questionShowsTheOffer()
    {
        Store store;
        QVERIFY(store.listening());
        store.listing({"3.4"});
        // The stamp 202405011030 in the name is shown as 2024-05-01 10:30, and 1536 bytes as 1.50
        // Ko, which is 1536 / 1024.
        QJsonObject entry = package("Kestrova-3.4.6.DEV202405011030.deb", store.url("/pkg/a.deb"),
                                    "ABCD", QStringLiteral("Linux/64"), 1536);
        // One character more than the 12000 that are shown, the smallest text that must be cut.
        QString notes(12001, QLatin1Char('n'));
        store.server().route("/notes", TestReply::text(notes.toUtf8()));
        QJsonObject changelog{{"type", "changelog"}, {"url", store.url("/notes")}};
        // An empty STABLE index sends the check on to TESTING, which is why the question names
        // that channel.
        store.server().route(index_path("3.4", "STABLE"), TestReply::json("[]"));
        store.server().route(index_path("3.4", "TESTING"),
                             TestReply::json(index_of({entry, changelog})));
        Operator op;
        // The running build has the same stamp as the offered one, so only the number, 3.4.6
        // against 3.4.5, makes the offer newer.
        DownloadBinary updater(QStringLiteral("3.4.5.DEV202405011030"), nullptr, nullptr);
        QVERIFY(updater.checkAtStartup());
        QCOMPARE(op.questions, 1);
        QCOMPARE(op.title, QStringLiteral("Mise à jour disponible"));
        // The comparison is exact, including the two blanks after the channel in the second line
        // and the line breaks.
        QCOMPARE(op.questionText,
                 QStringLiteral("Version actuelle : 3.4.5 (TESTING, 2024-05-01 10:30)\n"
                                "Version disponible : 3.4.6 (TESTING,  2024-05-01 10:30)\n"
                                "Fichier : Kestrova-3.4.6.DEV202405011030.deb\n"
                                "Taille : 1.50 Ko\nPlateforme : Linux/64"));
        QCOMPARE(op.informative, QStringLiteral("Télécharger et installer maintenant ?"));
        // The cut notes are followed by an ellipsis on a line of its own and then the digest,
        // exactly as the index wrote it. Even "ABCD" is shown, since its form matters only once a
        // download is accepted.
        QCOMPARE(op.details, QString(12000, QLatin1Char('n')) + QStringLiteral("\n…\nSHA-256 : ABCD"));
        QCOMPARE(store.server().requestCount("/pkg/a.deb"), 0);
    }

    // Two checks with one updater: the first finds nothing to offer, the second must see the
    // changed index and ask.
    void releaseQuestionWithoutSize()
    {
        Store store;
        QVERIFY(store.listening());
        store.listing({"3.4"});
        store.server().route(index_path("3.4", "STABLE"),
                             TestReply::json(index_of({package("", store.url("/pkg/b.deb"))})));
        // An unnamed package takes its name from the URL; the version is not in it, so the
        // package is listed but no version is newer: nothing is offered.
        Operator op;
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        QVERIFY(updater.checkAtStartup());
        QCOMPARE(op.questions, 0);

        // Registers the same path again, so the second check depends on this reply taking the
        // place of the first.
        store.server().route(index_path("3.4", "STABLE"),
                             TestReply::json(index_of({package("Kestrova-3.4.6.deb",
                                                               store.url("/pkg/b.deb"))})));
        QVERIFY(updater.checkAtStartup());
        QCOMPARE(op.questions, 1);
        // A release has no stamp, so the current version stands alone and the new one shows only
        // its channel. A package without a size reads "inconnue".
        QCOMPARE(op.questionText,
                 QStringLiteral("Version actuelle : 3.4.5\nVersion disponible : 3.4.6 (STABLE)\n"
                                "Fichier : Kestrova-3.4.6.deb\nTaille : inconnue\n"
                                "Plateforme : Linux/64"));
        // With neither changelog nor digest in the index there is nothing to put into the details.
        QVERIFY(op.details.isEmpty());
    }

    // Where the error column is empty the text comes from the network layer and may vary, so the
    // test only asks that there is one.
    void transferFailuresDiscardThePartialFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("save cancelled") << "nosave" << "Opération annulée par l’utilisateur.";
        QTest::newRow("unwritable target") << "unwritable"
                                           << "Impossible d’ouvrir le fichier destination.";
        QTest::newRow("cancel button") << "cancel" << "Téléchargement annulé.";
        QTest::newRow("no data for the limit") << "timeout" << "Téléchargement annulé.";
        QTest::newRow("closed mid-body") << "closed" << "";
        QTest::newRow("404") << "404" << "";
        QTest::newRow("redirect to http") << "http" << "";
    }
    void transferFailuresDiscardThePartialFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        Store store;
        QVERIFY(store.listening());
        TestHttpServer plain;
        QVERIFY(plain.listen(false));
        const QByteArray bytes = package_bytes(200000);
        TestReply reply = TestReply::text(bytes, 200, "application/octet-stream");
        // The stalled reply never completes, so only the Cancel button or the time limit can end
        // these two transfers. Both report the same text.
        if (kind == QLatin1String("cancel") || kind == QLatin1String("timeout"))
            reply = TestReply::stall(package_bytes(2000000), 1000000);
        else if (kind == QLatin1String("closed"))
            reply = TestReply::closeMidBody(bytes, 50000);
        else if (kind == QLatin1String("404"))
            reply = TestReply::error(404);
        else if (kind == QLatin1String("http"))
            reply = TestReply::redirect(plain.url("/pkg").toEncoded());
        // The plain server has the right bytes for the offered digest, so a followed redirect
        // would end in a verified package. The zero request count at the end shows that it was not
        // followed.
        plain.route("/pkg", TestReply::text(bytes));
        offer(store, QString::fromLatin1(sha256_hex(bytes)), reply);
        Operator op;
        op.answer = QMessageBox::Yes;
        // An empty path stands for a cancelled save dialog. The "unwritable" path lies in folders
        // that do not exist, so the file cannot be opened.
        op.saveTo = kind == QLatin1String("nosave")       ? QString()
                    : kind == QLatin1String("unwritable") ? m_dir.filePath("missing/dir/x.deb")
                                                          : target();
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        // Half a second replaces the usual limit, so the stall is cut off quickly. The other rows
        // keep the usual limit.
        if (kind == QLatin1String("timeout"))
            updater.setDownloadTimeoutMs(500);
        QSignalSpy failed(&updater, &DownloadBinary::downloadFailed);
        // checkAtStartup returns only when the download is over, so the click has to be arranged
        // beforehand and triggered from downloadStarted.
        if (kind == QLatin1String("cancel")) {
            // The operator presses Cancel while the transfer stands still; the outcome is the
            // same whatever part of the body has come by then.
            connect(&updater, &DownloadBinary::downloadStarted, this, [] {
                for (QProgressDialog *dialog : progress_dialogs()) {
                    // The click is queued, so it arrives after downloadStarted has returned and
                    // not in the middle of the updater's own code. The first push button found in
                    // the dialog is taken as Cancel.
                    if (QPushButton *button = dialog->findChild<QPushButton *>())
                        QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
                }
            });
        }
        // Every failed or cancelled download lets the start-up go on, so the result is true in all
        // rows.
        QVERIFY(updater.checkAtStartup());
        // More than one report is tolerated; the first one must carry the reason.
        QVERIFY(failed.size() >= 1);
        if (!error.isEmpty())
            QCOMPARE(failed.first().at(0).toString(), error);
        else
            QVERIFY(!failed.first().at(0).toString().isEmpty());
        QVERIFY(op.opened.isEmpty());
        // The folder must be completely empty: neither a partial target nor a hidden temporary may
        // survive a broken transfer.
        QVERIFY(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QCOMPARE(plain.requestCount(), 0);
    }

    // Without a Content-Length the total is unknown. The bar must then show activity only, the
    // label must leave out the remaining time, and the package must still be complete and
    // verified.
    void progressWithoutLengthKeepsTheBarBusy()
    {
        Store store;
        QVERIFY(store.listening());
        // Chunks paced by the fixture, no Content-Length: the body ends when the link closes.
        QList<QByteArray> chunks;
        QByteArray all;
        // The chunks differ by one byte in length, from 20000 to 20007, which makes 160028 bytes
        // in all. The digest is taken over the joined chunks, so their order counts as well.
        for (int i = 0; i < 8; ++i) {
            chunks << package_bytes(20000 + i);
            all += chunks.last();
        }
        TestReply reply = TestReply::multipart(chunks, 100);
        // Replaces the headers that the multipart helper set, so the body is sent as a plain
        // package.
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        reply.closeConnection = true;
        offer(store, QString::fromLatin1(sha256_hex(all)), reply);
        Operator op;
        op.answer = QMessageBox::Yes;
        op.saveTo = target();
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        updater.setQuitAfterInstallerLaunch(false);
        int busy = 0;
        int labels = 0;
        QString lastLabel;
        int unknownTotal = 0;
        // The dialog exists only while checkAtStartup is blocking, so it has to be examined from
        // inside the progress signal.
        connect(&updater, &DownloadBinary::downloadProgress, this, [&](qlonglong, qlonglong total) {
            // The last report, at the end, carries the received count as its total.
            if (total >= 0)
                return;
            ++unknownTotal;
            for (QProgressDialog *dialog : progress_dialogs()) {
                // A range from 0 to 0 is how a Qt progress bar is told to show a busy indicator
                // instead of a percentage.
                if (dialog->maximum() == 0 && dialog->minimum() == 0)
                    ++busy;
                // Counts changes of the text rather than progress reports, which can come far more
                // often than the label is rebuilt.
                if (dialog->labelText() != lastLabel) {
                    lastLabel = dialog->labelText();
                    ++labels;
                }
            }
        });
        // False because the download passed its check and the desktop opened the installer.
        QVERIFY(!updater.checkAtStartup());
        // Without this the test could pass with no report of an unknown total at all, as the
        // checks in the lambda would never have run.
        QVERIFY(unknownTotal > 0);
        QVERIFY(busy > 0);
        QVERIFY2(lastLabel.startsWith(QStringLiteral("Téléchargement du paquet\nReçu : ")),
                 qPrintable(lastLabel));
        QVERIFY(lastLabel.contains(QStringLiteral("  ·  Débit : ")));
        QVERIFY(!lastLabel.contains(QStringLiteral("Restant")));
        // About 800 ms of transfer: the label is rebuilt at most every 250 ms.
        QVERIFY2(labels <= 5, qPrintable(QString::number(labels)));
        QFile file(target());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), all);
    }

    // The index comes from the accepted store and only the package host has a self-signed
    // certificate, so each host's certificate has to be checked, not just the store's.
    void tlsFailureOnThePackageHost()
    {
        Store store;
        QVERIFY(store.listening());
        TestHttpServer selfSigned;
        selfSigned.setTlsCertificate(CertFactory::makeSelfSigned());
        QVERIFY(selfSigned.listen(true));
        const QByteArray bytes = package_bytes(1000);
        // The content matches the digest in the index. The certificate is therefore the only
        // reason left for a refusal.
        selfSigned.route("/pkg/Kestrova-3.4.6.deb", TestReply::text(bytes));
        store.listing({"3.4"});
        store.server().route(index_path("3.4", "STABLE"),
                             TestReply::json(index_of({package(
                                 "Kestrova-3.4.6.deb",
                                 selfSigned.url("/pkg/Kestrova-3.4.6.deb").toString(),
                                 QString::fromLatin1(sha256_hex(bytes)))})));
        Operator op;
        op.answer = QMessageBox::Yes;
        op.saveTo = target();
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        QSignalSpy failed(&updater, &DownloadBinary::downloadFailed);
        QVERIFY(updater.checkAtStartup());
        QVERIFY(!failed.isEmpty());
        // The prefix is the one the listing check uses for its TLS failures.
        QVERIFY2(failed.first().at(0).toString().startsWith(QStringLiteral("Erreur SSL: ")),
                 qPrintable(failed.first().at(0).toString()));
        QVERIFY(op.opened.isEmpty());
        QVERIFY(!QFile::exists(target()));
    }

    void repeatedDownloadsLeaveNothingBehind()
    {
        Store store;
        QVERIFY(store.listening());
        const QByteArray bytes = package_bytes(100000);
        offer(store, QString::fromLatin1(sha256_hex(bytes)), TestReply::text(bytes));
        Operator op;
        op.answer = QMessageBox::Yes;
        op.saveTo = target();
        // Each round builds and destroys its own updater, so a dialog that outlived its updater
        // would still be counted at the end.
        for (int round = 0; round < 10; ++round) {
            DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
            updater.setQuitAfterInstallerLaunch(false);
            QVERIFY(!updater.checkAtStartup());
            // Removing the file also proves that it was there, and gives the next round a free
            // target name.
            QVERIFY(QFile::remove(target()));
        }
        // One opened installer for each round; a round that skipped the start or opened the file
        // twice would change the sum.
        QCOMPARE(op.opened.size(), 10);
        QTRY_VERIFY_WITH_TIMEOUT(progress_dialogs().isEmpty(), 5000);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<UpdateDownloadTest>(argc, argv);
}

#include "tst_updatedownload.moc"
