// The export codec and error tables, the device playback request, the record built from a
// recording path, and the encoder's caption words.

#include "downloads/download_record_from_path.h"
#include "downloads/exportcodec.h"
#include "downloads/ztdownload_encode_data.h"
#include "downloads/ztstreamencoder.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavutil/pixfmt.h>
}

// Mostly table-driven tests: each function ending in _data supplies the rows for the test of the
// same name, which runs once per row. QTEST compares a result with the column it names. The
// expected texts are written out in full, so a change to a table or a request format shows up
// here.
class TestExportTables : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }

    void codecLookup_data();
    void codecLookup();
    void codecTableOrder();
    void errorTexts_data();
    void errorTexts();
    void everyCodeHasItsOwnText();
    void playbackRequest_data();
    void playbackRequest();
    void recordFromPath_data();
    void recordFromPath();
    void captionWords_data();
    void captionWords();
    void captionText_data();
    void captionText();
};

// The label may stand anywhere in the text and in any case. A text with no known label, including
// an empty one, gives the H.264 row, so a lookup always yields a usable codec for these inputs.
void TestExportTables::codecLookup_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("short_name");
    QTest::newRow("h264") << "H.264 (.mp4)" << "H.264" << "libx264" << ".mp4" << "H264";
    QTest::newRow("h265 lower case") << "h.265 (.mp4)" << "H.265" << "hevc" << ".mp4" << "H265";
    QTest::newRow("mjpeg") << "MJPEG (.avi)" << "MJPEG" << "mjpeg" << ".avi" << "MJPEG";
    QTest::newRow("vp9") << "VP9 (.webm)" << "VP9" << "vp9" << ".webm" << "VP9";
    QTest::newRow("raw") << "RAW (orvane format)" << "RAW" << "raw" << ".orvane" << "RAW";
    QTest::newRow("unknown gives h264") << "AV1" << "H.264" << "libx264" << ".mp4" << "H264";
    QTest::newRow("empty gives h264") << "" << "H.264" << "libx264" << ".mp4" << "H264";
    // RAW comes first in the text but H.264 comes first in the table, and the table decides.
    QTest::newRow("two labels, earlier row") << "RAW or H.264" << "H.264" << "libx264" << ".mp4"
                                             << "H264";
}

void TestExportTables::codecLookup()
{
    QFETCH(QString, text);
    const ExportCodec codec = export_codec_for(text);
    QTEST(codec.label, "label");
    QTEST(codec.encoder, "encoder");
    QTEST(codec.extension, "extension");
    QTEST(codec.short_name, "short_name");
}

// The order is part of the behaviour: the lookup takes the first row whose label is found, so
// moving a row can change the result for a text with two labels.
void TestExportTables::codecTableOrder()
{
    const QList<ExportCodec> &table = export_codec_table();
    QCOMPARE(table.size(), 5);
    QStringList labels;
    for (const ExportCodec &row : table)
        labels << row.label;
    QCOMPARE(labels, QStringList({"H.264", "H.265", "MJPEG", "VP9", "RAW"}));
}

// Besides known codes, the rows probe both sides of the valid range, -1 to -34: 0 and positive
// values above it, -35 and the smallest int below it. All of those give the unknown text.
void TestExportTables::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("-1") << -1 << QStringLiteral("Heure de début d'exportation introuvable.");
    QTest::newRow("-5") << -5 << QStringLiteral("Erreur d'initialisation de l'encodeur. #1");
    QTest::newRow("-9") << -9 << QStringLiteral("Le fichier d'export n'a pas pu être ouvert.");
    QTest::newRow("-10") << -10
                         << QStringLiteral("L'intervalle selectionnée ne contient pas de vidéo.");
    QTest::newRow("-19") << -19 << QStringLiteral("REMUX : Echec de copie des paramêtres");
    QTest::newRow("-20") << -20
                         << QStringLiteral("REMUX : Error lors de l'ouverture du fichier de "
                                           "sortie.");
    QTest::newRow("-21") << -21 << QStringLiteral("REMUX : Echec d'écriture de l'en-tete de sortie.");
    QTest::newRow("-29") << -29 << QStringLiteral("Archive déjà existante.");
    QTest::newRow("-34") << -34 << QStringLiteral("Arrêt de l'utilisateur.");
    QTest::newRow("0") << 0 << QStringLiteral("Erreur inconnue.");
    QTest::newRow("1") << 1 << QStringLiteral("Erreur inconnue.");
    QTest::newRow("positive") << 17 << QStringLiteral("Erreur inconnue.");
    QTest::newRow("-35") << -35 << QStringLiteral("Erreur inconnue.");
    // The smallest int has no positive counterpart, so a lookup that simply negates the code would
    // overflow here.
    QTest::newRow("min") << std::numeric_limits<int>::min() << QStringLiteral("Erreur inconnue.");
}

void TestExportTables::errorTexts()
{
    QFETCH(int, code);
    QTEST(export_error_text(code), "text");
}

void TestExportTables::everyCodeHasItsOwnText()
{
    // A set drops duplicates, so 34 entries after 34 codes prove that no two codes share a text.
    // The check inside the loop rules out the fallback text, which would otherwise count as one of
    // them.
    QSet<QString> texts;
    for (int code = -1; code >= -34; --code) {
        const QString text = export_error_text(code);
        QVERIFY2(text != QLatin1String("Erreur inconnue."), qPrintable(QString::number(code)));
        texts.insert(text);
    }
    QCOMPARE(texts.size(), 34);
}

// The requested end lies one second after the period, while the end text keeps the exact end. In
// the first row, 10:15:30 plus 60 seconds is 10:16:30, and the request asks for 10:16:31.
void TestExportTables::playbackRequest_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<int>("cam");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<int>("pre");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("end_text");
    QTest::newRow("full") << "abc" << 3 << "hd" << 0 << 60
                          << "/cgi-bin/playback?key=abc&id=3&resolution=hd&starttime=20240503101530"
                             "&endtime=20240503101631&ztmultipart=1&fps=0&nofpsctrl=1"
                          << "2024-05-03 10:16:30.000";
    // Five seconds of lead time move only the start, from 10:15:30 to 10:15:25. The end is still
    // counted from the original start.
    QTest::newRow("pre-export") << "abc" << 3 << "hd" << 5 << 60
                                << "/cgi-bin/playback?key=abc&id=3&resolution=hd&starttime="
                                   "20240503101525&endtime=20240503101631&ztmultipart=1&fps=0&"
                                   "nofpsctrl=1"
                                << "2024-05-03 10:16:30.000";
    // Without a session the key is left out, but the "&" after the "?" remains.
    QTest::newRow("empty session") << "" << 3 << "hd" << 0 << 10
                                   << "/cgi-bin/playback?&id=3&resolution=hd&starttime="
                                      "20240503101530&endtime=20240503101541&ztmultipart=1&fps=0&"
                                      "nofpsctrl=1"
                                   << "2024-05-03 10:15:40.000";
    // A negative camera number leaves out the id.
    QTest::newRow("negative camera") << "abc" << -1 << "hd" << 0 << 10
                                     << "/cgi-bin/playback?key=abc&resolution=hd&starttime="
                                        "20240503101530&endtime=20240503101541&ztmultipart=1&"
                                        "fps=0&nofpsctrl=1"
                                     << "2024-05-03 10:15:40.000";
    // Camera 0 is a real number and stays in the request as id=0. Only the empty stream drops its
    // parameter, resolution.
    QTest::newRow("empty stream") << "abc" << 0 << "" << 0 << 10
                                  << "/cgi-bin/playback?key=abc&id=0&starttime=20240503101530&"
                                     "endtime=20240503101541&ztmultipart=1&fps=0&nofpsctrl=1"
                                  << "2024-05-03 10:15:40.000";
    // The sum carries into the next minute: 10:15:30 plus 45 seconds is 10:16:15, so the request
    // ends at 10:16:16.
    QTest::newRow("45 seconds") << "k" << 1 << "" << 0 << 45
                                     << "/cgi-bin/playback?key=k&id=1&starttime=20240503101530&"
                                        "endtime=20240503101616&ztmultipart=1&fps=0&nofpsctrl=1"
                                     << "2024-05-03 10:16:15.000";
}

void TestExportTables::playbackRequest()
{
    QFETCH(QString, session);
    QFETCH(int, cam);
    QFETCH(QString, stream);
    QFETCH(int, pre);
    QFETCH(int, length);
    // The worker is built only to read its texts and is never started, so no server is needed.
    // Protocol, host and port do not appear in the request, which begins at the path.
    ZTDownload_encode_data worker(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("80"), session,
                                  QStringLiteral("20240503101530"), QStringLiteral("/tmp/x.mp4"),
                                  QStringLiteral("H264"), stream, QStringLiteral("cam"), cam, pre,
                                  0, length);
    QTEST(worker.get_playback_request(), "request");
    QTEST(worker.get_end_text(), "end_text");
}

// The rows show what a path must contain for each field: the date and time folders are taken
// together or not at all, and the archive path is the folder whose name starts with orvane_.
void TestExportTables::recordFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QString>("date_folder");
    QTest::addColumn<QString>("time_folder");
    QTest::addColumn<QString>("archive_path");
    const QString root = QStringLiteral("/data/exports/orvane_1a2b-3c4d-5e6f-7a8b");
    QTest::newRow("inside a recording root")
        << root + "/2024-05-03/101500/1_20240503_101500.ztvideo"
        << "1_20240503_101500.ztvideo" << "2024-05-03" << "101500" << root;
    // With no time folder the date stays empty as well, though the archive path is still found.
    QTest::newRow("day folder only") << root + "/2024-05-03/index.ztnfo"
                                     << "index.ztnfo" << "" << "" << root;
    // The folders have the right shape, but no recording root stands above them, so only the file
    // name is filled.
    QTest::newRow("outside any root") << "/data/other/2024-05-03/101500/a.ztvideo"
                                      << "a.ztvideo" << "" << "" << "";
    // Backslashes are accepted when looking for the folders, yet the file name here is the whole
    // text, as on a system where a backslash does not separate folders.
    QTest::newRow("backslashes") << "C:\\rec\\orvane_aa-bb\\2024-05-03\\101500\\v.ztvideo"
                                 << "C:\\rec\\orvane_aa-bb\\2024-05-03\\101500\\v.ztvideo"
                                 << "2024-05-03" << "101500" << "";
}

void TestExportTables::recordFromPath()
{
    QFETCH(QString, path);
    const DownloadFileRecord record = download_record_from_path(path);
    QTEST(record.file_name(), "file_name");
    QTEST(record.date_folder(), "date_folder");
    QTEST(record.time_folder(), "time_folder");
    QFETCH(QString, archive_path);
    // The archive path is not compared for the backslash row, whose expected value is left empty.
    // The row outside any root also expects an empty value, but has no backslash, so it is
    // compared.
    if (!archive_path.isEmpty() || !path.contains(QLatin1Char('\\')))
        QCOMPARE(record.archive_path(), archive_path);
    // The registered path is the absolute form of the input. Size, address and checksum cannot be
    // told from a path, so they must stay empty.
    QCOMPARE(record.register_path(), QFileInfo(path).absoluteFilePath());
    QVERIFY(record.file_size().isEmpty());
    QVERIFY(record.file_url().isEmpty());
    QVERIFY(record.sha256().isEmpty());
}

// The word must match exactly, including case. Any other word here gives -1 as the size.
void TestExportTables::captionWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("size");
    QTest::newRow("small") << "small" << 12;
    QTest::newRow("normal") << "normal" << 16;
    QTest::newRow("large") << "large" << 20;
    QTest::newRow("extralarge") << "extralarge" << 26;
    QTest::newRow("XL is no word") << "XL" << -1;
    QTest::newRow("case matters") << "Large" << -1;
}

void TestExportTables::captionWords()
{
    QFETCH(QString, word);
    // Declared before the encoder, so the encoder is destroyed first and the directory with its
    // output file is removed afterwards.
    QTemporaryDir dir;
    ZTStreamEncoder encoder;
    // Must succeed for the unknown words too: a wrong caption size does not stop the encoder from
    // opening.
    QVERIFY(encoder.init_encoder(dir.filePath("w.avi"), QStringLiteral("mjpeg"), 0, 25, 64, 48,
                                 true, word, AV_PIX_FMT_YUV420P));
    QTEST(encoder.font_size(), "size");
}

// A compact time of 17 digits is spread out, with a colon before the milliseconds. A camera name
// goes in front with a bar, and an empty name adds neither.
void TestExportTables::captionText_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("caption");
    QTest::newRow("compact time, no camera") << "20240503101530123" << ""
                                             << "2024-05-03 10:15:30:123";
    QTest::newRow("compact time, camera") << "20240503101530123" << "Entrée"
                                          << "Entrée | 2024-05-03 10:15:30:123";
    // This time is already readable and passes through unchanged, so it keeps its dot before the
    // milliseconds.
    QTest::newRow("live reader form kept") << "2024-05-03 10:15:30.123" << "Cam 2"
                                           << "Cam 2 | 2024-05-03 10:15:30.123";
    // Month 13 does not exist, so the digits are shown as they came instead of an empty or wrong
    // date.
    QTest::newRow("not a date") << "20241303101530123" << "" << "20241303101530123";
}

void TestExportTables::captionText()
{
    QFETCH(QString, time);
    QFETCH(QString, camera);
    // A static function, so the caption can be checked without opening an encoder.
    QTEST(ZTStreamEncoder::caption_text(time, camera), "caption");
}

QTEST_MAIN(TestExportTables)
#include "tst_exporttables.moc"
