/*
 * Checks the transcoding log, its folder helpers and the per-recorder text log against real files
 * below an isolated home. The log is one JSON object keyed by source path, changed through the
 * static functions of ZT_Transcode_log and read back from disk by file_json(), so the stored form
 * itself is compared. Tests that depend on the folder's content begin with reset(), which deletes
 * and recreates it. The rows of operations() are the exception: they share one log, and each
 * expected value builds on the rows before it. The remaining tests cover folder names, code
 * masking, text records, threads and path containment.
 */
#include "core/http_singleton.h"
#include "tests/support/test_env.h"
#include "transcode/zt_transcode_log.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

// The test functions share one folder on disk within one process. folder_names() and masking() do
// not empty it, because their results do not depend on what earlier tests left there.
class TestTranscodeLog : public QObject
{
    Q_OBJECT

private:
    // A missing file, text that does not parse and a document that is not an object all come back
    // as an empty object. A comparison with "{}" therefore cannot tell an emptied log from an
    // absent one.
    static QJsonObject file_json()
    {
        QFile file(ZT_Transcode_log::json_path());
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // QVERIFY returns from reset() alone, so after a failure here the calling test is marked as
    // failed but still runs on.
    static void reset()
    {
        // Deleting a folder that is not there counts as success, so this also works before
        // anything has been created.
        QDir(transmission_folder()).removeRecursively();
        QVERIFY(make_transmission_folder());
    }

private slots:
    void initTestCase()
    {
        // Must come before the first use of the transmission folder: reset() deletes that folder
        // with its whole content, so the path has to point below the isolated home by then.
        kestrova_test::isolate_home();
        QVERIFY(make_transmission_folder());
    }

    void folder_modes()
    {
        reset();
        // The keyword struct is needed because stat also names the function called below; the
        // braces zero the fields.
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(transmission_folder()).constData(), &info), 0);
        // st_mode also carries the file type, so the mask keeps just the nine permission bits.
        // 0700 leaves the folder to its owner alone, and 0600 does the same for the log.
        QCOMPARE(int(info.st_mode & 0777), 0700);
        // The log has to exist before its mode can be read. The arguments are source, output,
        // server, port, key and date-time; an entry is written even when the last five are empty.
        ZT_Transcode_log::json_add_video_file(QStringLiteral("/v.mp4"), QString(), QString(),
                                              QString(), QString(), QString());
        QCOMPARE(::stat(QFile::encodeName(ZT_Transcode_log::json_path()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);
        QVERIFY(transmission_folder().endsWith(QStringLiteral("/.Kestrova/ZTTRANSMISSION_FILES")));
    }

    // Each row runs one operation on the log left by the rows before it.
    void operations_data()
    {
        // The row order is part of the test: moving or dropping a row changes the log the later
        // rows start from. The length of args depends on op, since operations() indexes it
        // unchecked: six for "add", two for "remove" and one for the others.
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        // The fragment leaves its entry open. The row adds "}}", where the first brace closes the
        // entry and the second closes the log.
        const QString e1 = R"("/v/a.mp4":{"is_transcoding":1,"transmission_waiting_list":[])";
        QTest::newRow("add empty output")
            << "add" << QStringList{"/v/a.mp4", "", "", "", "", ""} << "{" + e1 + "}}";
        // Adding to a known source completes its entry: the four parameters appear as keys and
        // o1.ztvideo joins the list that was empty.
        QTest::newRow("add params")
            << "add" << QStringList{"/v/a.mp4", "o1.ztvideo", "10.0.0.5",
                                    "443",      "KEY1",       "2024-05-03 14:07:00"}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":1,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":["o1.ztvideo"]}})";
        // An output already listed is not listed again, and empty parameters leave the stored
        // server, port, key and date-time as they were.
        QTest::newRow("add same output twice")
            << "add" << QStringList{"/v/a.mp4", "o1.ztvideo", "", "", "", ""}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":1,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":["o1.ztvideo"]}})";
        QTest::newRow("add second output")
            << "add" << QStringList{"/v/a.mp4", "o2.ztvideo", "", "", "", ""}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":1,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":["o1.ztvideo","o2.ztvideo"]}})";
        // The empty date-time leaves its key out, while the other three parameters are stored. A
        // picture gets an entry of the same shape as a video.
        QTest::newRow("add picture")
            << "add" << QStringList{"/p/photo.PNG", "photo.PNG", "s", "80", "K", ""}
            << R"({"/p/photo.PNG":{"is_transcoding":1,"port":"80","server":"s","transmission_key":"K","transmission_waiting_list":["photo.PNG"]},"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":1,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":["o1.ztvideo","o2.ztvideo"]}})";
        // For a picture the whole entry goes, although "other" is not in its list and
        // is_transcoding is still 1. A video would have stayed in both respects.
        QTest::newRow("remove picture whatever output")
            << "remove" << QStringList{"/p/photo.PNG", "other"}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":1,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":["o1.ztvideo","o2.ztvideo"]}})";
        QTest::newRow("remove case-sensitive miss")
            << "remove" << QStringList{"/v/a.mp4", "O1.ZTVIDEO"}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":1,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":["o1.ztvideo","o2.ztvideo"]}})";
        QTest::newRow("remove one")
            << "remove" << QStringList{"/v/a.mp4", "o1.ztvideo"}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":1,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":["o2.ztvideo"]}})";
        // An empty list does not end an entry while is_transcoding is 1, since further outputs can
        // still be added to it.
        QTest::newRow("remove last while transcoding keeps entry")
            << "remove" << QStringList{"/v/a.mp4", "o2.ztvideo"}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":1,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":[]}})";
        // Setting the flag of an unknown source must not create an entry for it.
        QTest::newRow("set transcoding unknown source")
            << "set0" << QStringList{"/nothing.mp4"}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":1,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":[]}})";
        // The entry now has an empty list and a flag of 0, yet it stays: setting the flag does not
        // tidy up. A later removal does that.
        QTest::newRow("set transcoding 0")
            << "set0" << QStringList{"/v/a.mp4"}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":0,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":[]}})";
        // A new entry starts with is_transcoding 1 and does not touch the others, so a.mp4 keeps
        // its 0 for the next row.
        QTest::newRow("add to b")
            << "add" << QStringList{"/v/b.mp4", "x.ztvideo", "", "", "", ""}
            << R"({"/v/a.mp4":{"datetime":"2024-05-03 14:07:00","is_transcoding":0,"port":"443","server":"10.0.0.5","transmission_key":"KEY1","transmission_waiting_list":[]},"/v/b.mp4":{"is_transcoding":1,"transmission_waiting_list":["x.ztvideo"]}})";
        // The call visits both entries. b.mp4 loses x.ztvideo but stays because its flag is 1;
        // a.mp4 never held x.ztvideo and still goes, because its list is empty and its flag is 0.
        QTest::newRow("remove from all, empty not-transcoding entry goes")
            << "remove_all" << QStringList{"x.ztvideo"}
            << R"({"/v/b.mp4":{"is_transcoding":1,"transmission_waiting_list":[]}})";
        QTest::newRow("set 0 then remove nothing: entry goes")
            << "set0_remove" << QStringList{"/v/b.mp4"} << "{}";
    }
    void operations()
    {
        QFETCH(QString, op);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        // Starts the chain from an empty log. The tag must stay equal to the first row's name,
        // otherwise entries left by an earlier test would show up in the results.
        if (QByteArray(QTest::currentDataTag()) == "add empty output")
            reset();
        if (op == "add")
            ZT_Transcode_log::json_add_video_file(args[0], args[1], args[2], args[3], args[4],
                                                  args[5]);
        else if (op == "remove")
            ZT_Transcode_log::json_remove_video_file(args[0], args[1]);
        else if (op == "remove_all")
            ZT_Transcode_log::json_remove_video_file_from_all(args[0]);
        else if (op == "set0")
            ZT_Transcode_log::json_set_video_transcoding(args[0], false);
        else if (op == "set0_remove") {
            // The flag has to be cleared first. Were the removal to come first, it would find
            // is_transcoding 1 and keep the entry, as the row "remove last while transcoding keeps
            // entry" shows.
            ZT_Transcode_log::json_set_video_transcoding(args[0], false);
            ZT_Transcode_log::json_remove_video_file(args[0], QString());
        }
        // Both sides are parsed, so key order and spacing in the file do not count. The order
        // within a waiting list does.
        QCOMPARE(file_json(), QJsonDocument::fromJson(expected.toUtf8()).object());
    }

    // The sources are added as z, a, m, so the sorted result of sources() cannot come from
    // insertion order.
    void readers()
    {
        reset();
        ZT_Transcode_log::json_add_video_file("/z.mp4", "", "srv", "", "KEY", "");
        ZT_Transcode_log::json_add_video_file("/a.mp4", "a1", "", "", "", "");
        ZT_Transcode_log::json_add_video_file("/m.mp4", "", "", "", "", "");
        QCOMPARE(ZT_Transcode_log::sources(), (QStringList{"/a.mp4", "/m.mp4", "/z.mp4"}));
        const QHash<QString, QString> p = ZT_Transcode_log::transmission_parameters("/z.mp4");
        // Four keys come back although just a server and a key were given. The port that was never
        // set is present with an empty value, whereas an unknown source gives an empty hash.
        QCOMPARE(p.size(), 4);
        QCOMPARE(p.value("server"), QString("srv"));
        QVERIFY(p.contains("port") && p.value("port").isEmpty());
        QCOMPARE(p.value("transmission_key"), QString("KEY"));
        QVERIFY(ZT_Transcode_log::transmission_parameters("/none").isEmpty());
        QVERIFY(ZT_Transcode_log::is_transcoding("/a.mp4"));
        QVERIFY(!ZT_Transcode_log::is_transcoding("/none"));
        QCOMPARE(ZT_Transcode_log::waiting_list("/a.mp4"), QStringList{"a1"});
        QVERIFY(ZT_Transcode_log::waiting_list("/none").isEmpty());
    }

    // A log that cannot be parsed must not be overwritten by the next change: it is moved aside
    // under a dated name with its bytes untouched.
    void unreadable_log_is_kept()
    {
        reset();
        ZT_Transcode_log::json_add_video_file("/keep.mp4", "k1", "", "", "", "");
        QFile file(ZT_Transcode_log::json_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The text breaks off inside a key, as a half-written file would, so it is not valid JSON.
        file.write("{\"/keep.mp4\": {\"is_trans");
        file.close();
        // This call meets the damaged log and sets it aside. The sources are checked after the
        // second, identical call below.
        ZT_Transcode_log::json_add_video_file("/new.mp4", "n1", "", "", "", "");
        // The name begins with a dot, so QDir::Hidden is needed for the listing to contain it.
        const QStringList aside =
            QDir(transmission_folder())
                .entryList({".transmission_log.json.unreadable-*"}, QDir::Files | QDir::Hidden);
        // Checked before aside.first() is used, which needs a list that is not empty.
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression("^\\.transmission_log\\.json\\.unreadable-\\d{8}-\\d{6}$")
                    .match(aside.first())
                    .hasMatch());
        QFile kept(transmission_folder() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{\"/keep.mp4\": {\"is_trans"));
        // The change goes into a fresh log.
        ZT_Transcode_log::json_add_video_file("/new.mp4", "n1", "", "", "", "");
        QCOMPARE(ZT_Transcode_log::sources(), QStringList{"/new.mp4"});
    }

    // A valid name is server, port and code joined by underscores. An empty expected value means
    // the parts are refused.
    void folder_names_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "10.0.0.5"
                               << "443"
                               << "ABCD1234"
                               << "10.0.0.5_443_ABCD1234";
        QTest::newRow("host") << "rec.example"
                              << "1"
                              << "k"
                              << "rec.example_1_k";
        QTest::newRow("port max") << "h"
                                  << "65535"
                                  << "k"
                                  << "h_65535_k";
        // Valid ports run from 1 to 65535, so 0 and 65536 are the nearest values on either side
        // that are refused.
        QTest::newRow("port 0") << "h"
                                << "0"
                                << "k"
                                << "";
        QTest::newRow("port big") << "h"
                                  << "65536"
                                  << "k"
                                  << "";
        QTest::newRow("port text") << "h"
                                   << "8o"
                                   << "k"
                                   << "";
        // Digits alone are accepted: a sign is refused although 80 itself is in range.
        QTest::newRow("port sign") << "h"
                                   << "+80"
                                   << "k"
                                   << "";
        QTest::newRow("empty server") << ""
                                      << "80"
                                      << "k"
                                      << "";
        QTest::newRow("empty code") << "h"
                                    << "80"
                                    << ""
                                    << "";
        // Joined unchecked, this would become "h_80_../../x" and lead out of the transmission
        // folder.
        QTest::newRow("slash") << "h"
                               << "80"
                               << "../../x"
                               << "";
        QTest::newRow("backslash") << "h\\x"
                                   << "80"
                                   << "k"
                                   << "";
        // Each part is checked on its own. The joined ".._80_k" would be an ordinary name, yet a
        // server of ".." is still refused, and so is a code of "." further down.
        QTest::newRow("dotdot") << ".."
                                << "80"
                                << "k"
                                << "";
        QTest::newRow("dot") << "h"
                             << "80"
                             << "."
                             << "";
        // Built from pieces because a plain literal would end at the NUL when converted to
        // QString.
        QTest::newRow("nul") << "h"
                             << "80" << QString("a") + QChar(0) + "b"
                             << "";
        QTest::newRow("newline") << "h"
                                 << "80"
                                 << "a\nb"
                                 << "";
    }
    void folder_names()
    {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(server_folder_name(server, port, code), expected);
        // Called for refused parts as well: it must then return an empty path, in agreement with
        // server_folder_name().
        const QString made = make_server_folder(server, port, code);
        if (expected.isEmpty()) {
            QVERIFY(made.isEmpty());
        } else {
            QCOMPARE(made, transmission_folder() + "/" + expected);
            QVERIFY(QFileInfo(made).isDir());
        }
    }

    // The code is the part after the second underscore of the folder below ZTTRANSMISSION_FILES.
    // Its last two characters stay readable, so ABCD1234 becomes six stars and 34.
    void masking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("path")
            << "Open :: /h/.Kestrova/ZTTRANSMISSION_FILES/10.0.0.5_443_ABCD1234/1_x.ztvideo"
            << "Open :: /h/.Kestrova/ZTTRANSMISSION_FILES/10.0.0.5_443_******34/1_x.ztvideo";
        // Both paths in the text are handled. SECRET becomes ****ET, while XY has just two
        // characters and so stays whole; the doubled slash is kept.
        QTest::newRow("two paths, trailing")
            << "a ZTTRANSMISSION_FILES/s_80_SECRET b ZTTRANSMISSION_FILES//s_80_XY/"
            << "a ZTTRANSMISSION_FILES/s_80_****ET b ZTTRANSMISSION_FILES//s_80_XY/";
        // Underscores inside the code belong to it: a_b_cd has six characters and becomes ****cd.
        QTest::newRow("code with underscore") << "ZTTRANSMISSION_FILES/h_80_a_b_cd/f"
                                              << "ZTTRANSMISSION_FILES/h_80_****cd/f";
        QTest::newRow("no folder") << "plain text 443_ABCD"
                                   << "plain text 443_ABCD";
    }
    void masking()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(mask_transmission_text(text), expected);
        QCOMPARE(mask_transmission_code("ABCDEF"), QString("****EF"));
    }

    void text_log_records()
    {
        reset();
        const QString folder = make_server_folder("10.1.1.1", "80", "SECRETCODE");
        QVERIFY(!folder.isEmpty());
        // The folder is given once with a trailing slash and once without; both records must end
        // up in the same file.
        ZT_Transcode_log::append_transmission_text_log(folder + "/",
                                                       "Open :: " + folder + "/1_a.ztvideo");
        ZT_Transcode_log::append_transmission_text_log(folder, "T");
        QFile file(folder + "/ztlogfile.log");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // A record is "[dd/MM/yyyy HH:mm:ss] text", a space, CR LF and one more LF. Group 7 holds
        // the text.
        const QRegularExpression record(
            "^\\[(\\d\\d)/(\\d\\d)/(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)\\] (.*) \r\n\n");
        QByteArray rest = bytes;
        QStringList texts;
        while (!rest.isEmpty()) {
            const QRegularExpressionMatch m = record.match(QString::fromUtf8(rest));
            // Also ends the test when something between two records does not fit, as the loop
            // could not advance from there.
            QVERIFY2(m.hasMatch(), rest.constData());
            texts << m.captured(7);
            // The match length counts characters while mid() counts bytes. The two agree as long
            // as the log text is ASCII.
            rest = rest.mid(m.capturedLength(0));
        }
        QCOMPARE(texts.size(), 2);
        QVERIFY(!bytes.contains("SECRETCODE"));
        QCOMPARE(texts[0],
                 "Open :: " + transmission_folder() + "/10.1.1.1_80_********DE/1_a.ztvideo");
        QCOMPARE(texts[1], QString("T"));
        // No folder: dropped without a report.
        ZT_Transcode_log::append_transmission_text_log(transmission_folder() + "/missing", "x");
        QVERIFY(!QFile::exists(transmission_folder() + "/missing"));
    }

    // Eight threads append 200 records each to the same file. Records of different threads may
    // come in any order, but none may be lost or cut by another.
    void text_log_threads()
    {
        reset();
        const QString folder = make_server_folder("h", "80", "CODE");
        QList<QThread *> threads;
        for (int t = 0; t < 8; ++t) {
            // t is captured by value because the loop changes it while earlier threads are
            // running.
            threads << QThread::create([folder, t] {
                for (int i = 0; i < 200; ++i)
                    ZT_Transcode_log::append_transmission_text_log(
                        folder, QStringLiteral("thread %1 line %2 ").arg(t).arg(i) +
                                    QString(100, QLatin1Char('x')));
            });
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            // A QThread must have finished before it is deleted, hence the wait of up to 20
            // seconds for each.
            QVERIFY(thread->wait(20000));
            delete thread;
        }
        QFile file(folder + "/ztlogfile.log");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> records = file.readAll().split('\n');
        // Each record is its line and the empty line after it.
        QCOMPARE(records.size(), 8 * 200 * 2 + 1);
        // The stamp has 19 characters: ten for the date, one space and eight for the time. The CR
        // remains at the end because the text was split at LF.
        const QRegularExpression line("^\\[[0-9/ :]{19}\\] thread \\d line \\d+ x{100} \r$");
        for (int i = 0; i < 8 * 200 * 2; i += 2) {
            QVERIFY2(line.match(QString::fromUtf8(records[i])).hasMatch(), records[i].constData());
            QVERIFY(records[i + 1].isEmpty());
        }
    }

    // Accepted are a server folder and paths below it, whether or not the file exists yet. The
    // transmission folder itself is refused.
    void inside_folder()
    {
        reset();
        const QString folder = make_server_folder("h", "80", "CODE");
        QFile f(folder + "/1_a.ztvideo");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(is_inside_transmission_folder(folder + "/1_a.ztvideo"));
        QVERIFY(is_inside_transmission_folder(folder + "/new.ztvideo"));
        QVERIFY(is_inside_transmission_folder(folder));
        QVERIFY(!is_inside_transmission_folder(transmission_folder()));
        // Climbs two levels, past the transmission folder, although the text begins with the right
        // folder.
        QVERIFY(!is_inside_transmission_folder(folder + "/../../x"));
        // Shares its beginning with the transmission folder, so a plain comparison of the leading
        // text would accept it.
        QVERIFY(!is_inside_transmission_folder(transmission_folder() + "_other/x"));
        QVERIFY(!is_inside_transmission_folder(folder + "/.."));
        QVERIFY(!is_inside_transmission_folder(QDir::homePath() + "/x"));
        QVERIFY(!is_inside_transmission_folder(QString()));
        // The link lies inside the folder but points to the home folder, so a path through it has
        // to be judged by where it leads.
        QVERIFY(QFile::link(QDir::homePath(), folder + "/link"));
        QVERIFY(!is_inside_transmission_folder(folder + "/link/x"));
        QVERIFY(!is_inside_transmission_folder(folder + "/link"));
    }

    // The minutes a recorder accepted are that recorder's and that code's; a log written when they
    // were one list per entry reads as the entry's own recorder's, and keeps them when a press for
    // another recorder changes the entry.
    void acceptedMinutesBelongToTheirRecorder()
    {
        reset();
        const QString source = QStringLiteral("/v/twice.mp4");
        const QString out1 = QStringLiteral("/t/rec1_443_K1/1_20261226_090000.ztvideo");
        const QString out2 = QStringLiteral("/t/rec2_8443_K2/1_20261226_090000.ztvideo");
        // A recorder is named like its folder: server, port and code joined by underscores.
        const QString rec1 = QStringLiteral("rec1_443_K1");
        const QString rec2 = QStringLiteral("rec2_8443_K2");
        const QString minute = QStringLiteral("202612260900");
        ZT_Transcode_log::json_add_video_file(source, out1, QStringLiteral("rec1"),
                                              QStringLiteral("443"), QStringLiteral("K1"),
                                              QString());
        // Rebuilds the older form by hand. Qt hands out copies of nested objects, so the changed
        // entry has to be inserted back before the log is saved.
        QJsonObject log = file_json();
        QJsonObject entry = log.value(source).toObject();
        entry.insert(QStringLiteral("transmission_accepted_list"), QJsonArray{minute});
        log.insert(source, entry);
        ZT_Transcode_log::save_json(QJsonDocument(log));
        // Without a recorder argument the question concerns the recorder the entry names at the
        // moment, here rec1.
        QCOMPARE(ZT_Transcode_log::accepted_minutes(source), QStringList{minute});
        QCOMPARE(ZT_Transcode_log::accepted_minutes(source, rec1), QStringList{minute});
        QCOMPARE(ZT_Transcode_log::accepted_minutes(source, rec2), QStringList());

        // The second press: the entry names the second recorder from now on.
        ZT_Transcode_log::json_add_video_file(source, out2, QStringLiteral("rec2"),
                                              QStringLiteral("8443"), QStringLiteral("K2"),
                                              QString());
        // The change of recorder converts the old single list: its key disappears and the minute
        // stays filed under rec1. The entry now names rec2, so asking without a recorder gives
        // nothing.
        QVERIFY(!file_json().value(source).toObject().contains(
            QStringLiteral("transmission_accepted_list")));
        QCOMPARE(ZT_Transcode_log::accepted_minutes(source, rec1), QStringList{minute});
        QCOMPARE(ZT_Transcode_log::accepted_minutes(source, rec2), QStringList());
        QCOMPARE(ZT_Transcode_log::accepted_minutes(source), QStringList());

        // Reported twice on purpose: the minute must be kept once.
        ZT_Transcode_log::json_add_accepted_minute(source, out2, minute, rec2);
        ZT_Transcode_log::json_add_accepted_minute(source, out2, minute, rec2);
        QCOMPARE(ZT_Transcode_log::accepted_minutes(source, rec2), QStringList{minute});
        QCOMPARE(ZT_Transcode_log::accepted_minutes(source, rec1), QStringList{minute});
        // Same server and port but another code counts as a different recorder.
        QCOMPARE(ZT_Transcode_log::accepted_minutes(source, QStringLiteral("rec2_8443_K3")),
                 QStringList());
    }
};

// No window is needed, so the test runs without a display.
QTEST_GUILESS_MAIN(TestTranscodeLog)
#include "tst_transcode_log.moc"
