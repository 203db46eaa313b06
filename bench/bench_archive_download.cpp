// Archive download figures against a device played by the test server on loopback:
//  - a list of N files, then a list of M tar parts: time from the list's arrival to the row
//    handed over, the longest GUI-thread stall meanwhile, and the folders made;
//  - a viewer-package lookup (the real updater) whose endpoint answers after a delay: the frames
//    the download window paints during the wait and the longest gap between two of them.
//
//   bench_archive_download [--files 2000] [--parts 50] [--lookup-ms 5000]
#include "app/packagelookup_adapter.h"
#include "core/http_singleton.h"
#include "downloads/download_presentation.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/ztdownload_log.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPaintEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

// Builds the device's reply with one file per minute, going on to the next day after 1440. File
// 1441 becomes CAM1_20240302_000100: camera 1441 % 8 = 1, day 1 + 1, minute 1. The name has room
// for a single day digit, so plain names stay well formed up to 12960 files; tar parts all carry
// the same day and repeat their names after 1440.
QByteArray list_of(int count, bool tar)
{
    QJsonArray files;
    for (int i = 0; i < count; ++i) {
        const int minute = i % 1440;
        const QString name = tar ? QStringLiteral("part_20240301_%1.zttar")
                                       .arg(QTime(0, 0).addSecs(minute * 60).toString("HHmmss"))
                                 : QStringLiteral("CAM%1_2024030%2_%3.ztvideo")
                                       .arg(i % 8)
                                       .arg(1 + i / 1440)
                                       .arg(QTime(0, 0).addSecs(minute * 60).toString("HHmmss"));
        files.append(
            QJsonObject{{"file_id", name},
                        {"file_size", "1024"},
                        {"download_uri", QStringLiteral("/files/%1?id=%2").arg(name).arg(i)},
                        {"sha256", QString(64, QLatin1Char('a'))}});
    }
    // The kind of list is told by the key that holds the array; the entries themselves have the
    // same fields in both.
    QJsonObject reply{{"ztdownload_nbfiles", QString::number(count)},
                      {"ztdownload_datasize", QString::number(count)},
                      {tar ? "ztdownload_tar_files" : "ztdownload_files", files}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// Counts folders at every depth below the path, without the path itself.
int folders_under(const QString &path)
{
    int count = 0;
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// Records the longest gap between ticks of a 1 ms GUI timer.
class StallMeter : public QObject
{
public:
    // Ticks are handled by the event loop of the thread that made the meter, so work that keeps
    // this thread busy shows up as a long gap. The normal 1 ms period is included in the figure.
    StallMeter()
    {
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            // The first tick has no predecessor and only sets the mark, so a stall before it is
            // not counted.
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double longest_ms() const { return m_longest / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

// Counts paint events of a widget and the longest gap between two.
class PaintCounter : public QObject
{
public:
    int frames = 0;
    qint64 longest_gap_ns = 0;
    QElapsedTimer clock;
    // Time of the previous paint on "clock"; -1 means none yet, so the next paint closes no gap.
    qint64 last = -1;
    // Where the longest gap began, to tell a stall at the start from one during the wait.
    qint64 gap_at_ns = 0;
    // Gaps that begin once the lookup is waiting (after the list and the set-up).
    qint64 wait_from_ns = 0;
    qint64 longest_wait_gap_ns = 0;

    // Returns false so that the widget still gets its paint event and really draws.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++frames;
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0 && now - last > longest_gap_ns) {
                longest_gap_ns = now - last;
                gap_at_ns = last;
            }
            // A gap belongs to the wait by its beginning: with the mark at 500 ms, one from 480 to
            // 900 ms is left out and one from 510 to 560 ms counts as 50 ms. While "last" is -1
            // the test fails for a mark of 0 too.
            if (last >= wait_from_ns)
                longest_wait_gap_ns = std::max(longest_wait_gap_ns, now - last);
            last = now;
        }
        return false;
    }
};

struct ListFigures
{
    double handover_ms = 0;
    double stall_ms = 0;
    int folders = 0;
    int records = 0;
};

// Measures one list with a fresh manager and a fresh folder, so the runs do not share rows or
// files. The row is only handed over and counted; its downloads are not started here.
ListFigures run_list(TestHttpServer &server, int count, bool tar)
{
    const QByteArray list = list_of(count, tar);
    server.route(QStringLiteral("/cgi-bin/ztapictrl"), TestReply::json(list));
    QTemporaryDir dir;
    // Declared after the folder and so destroyed before it: the folder is removed once the manager
    // is gone.
    DownloadManager manager;
    QElapsedTimer clock;
    qint64 handed_ns = -1;
    QPointer<DownloadMultiItems_Presentation> row;
    // The sink receives the finished row, and this function then owns it and deletes it below. The
    // time is taken here, so the interval of the polling timer does not blur it.
    manager.set_row_sink_for_tests(
        [&](const QList<Presentation_Interface *> &, DownloadMultiItems_Presentation *multi) {
            handed_ns = clock.nsecsElapsed();
            row = multi;
        });
    // The reply's arrival: its last bytes.
    qint64 arrived_ns = -1;
    StallMeter meter;
    clock.start();
    manager.download_archive(server.baseUrl(), server.baseUrl() + "/cgi-bin/ztapictrl?key=k",
                             dir.path(), false, QString(), false);
    // The event loop has not turned since the request was made, so no data has been missed. Each
    // chunk overwrites the time, which leaves that of the last one.
    for (QNetworkReply *reply : manager.findChildren<QNetworkReply *>())
        QObject::connect(
            reply, &QIODevice::readyRead, reply, [&] { arrived_ns = clock.nsecsElapsed(); },
            Qt::DirectConnection);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Gives up after 60 s, so a row that does not come cannot hang the bench.
        if (handed_ns >= 0 || clock.elapsed() > 60000)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    ListFigures figures;
    // Without a recorded arrival the time counts from the start of the clock, just before the
    // request.
    figures.handover_ms = (handed_ns - (arrived_ns >= 0 ? arrived_ns : 0)) / 1e6;
    figures.stall_ms = meter.longest_ms();
    figures.folders = folders_under(dir.path());
    figures.records = row ? int(row->pending_files().size()) : 0;
    // Only after the number of its records has been read; deleting a null pointer does nothing.
    delete row.data();
    // The log is reached through a static call and outlives this run, so it is cleared before the
    // next list is measured.
    ZTDownload_log::clear();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    // Must come before QApplication, which reads it on construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int files = 2000;
    int parts = 50;
    int lookup_ms = 5000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--files"))
            files = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--parts"))
            parts = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--lookup-ms"))
            lookup_ms = args.at(i + 1).toInt();
    }
    TestHttpServer server;
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }

    const ListFigures plain = run_list(server, files, false);
    std::printf("list of %d files: row handed over %.1f ms after the reply, longest GUI stall "
                "%.1f ms, %d folders, %d records\n",
                files, plain.handover_ms, plain.stall_ms, plain.folders, plain.records);
    const ListFigures tar = run_list(server, parts, true);
    std::printf("list of %d tar parts: row handed over %.1f ms after the reply, longest GUI "
                "stall %.1f ms, %d folders, %d records\n",
                parts, tar.handover_ms, tar.stall_ms, tar.folders, tar.records);

    // The package lookup: the device's application endpoint answers late.
    install_package_lookup(make_download_binary_lookup);
    TestReply late = TestReply::json(
        R"({"ztreturncode":0,"0":{"name":"viewer.zip","download_link":"/pkg/viewer.zip"}})");
    // Only the application endpoint is late. The list endpoint below has no delay set, so the long
    // wait is the lookup's.
    late.delayMs = lookup_ms;
    server.route(QStringLiteral("/cgi-bin/ztapp"), late);
    server.route(QStringLiteral("/cgi-bin/ztapictrl"), TestReply::json(list_of(10, false)));
    Download_presentation window;
    window.show();
    PaintCounter counter;
    window.installEventFilter(&counter);
    QTimer repaint;
    // Asks for a repaint every 16 ms, about 62 per second, so a 5000 ms wait can show some 310
    // frames. Frames well below that mean the thread was not free to paint.
    QObject::connect(&repaint, &QTimer::timeout, &window, [&window] { window.update(); });
    repaint.start(16);
    // The window's first show and polish are not part of the wait.
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    counter.frames = 0;
    // Makes the first frame of the measurement open a gap instead of closing one that reaches back
    // into the settling time.
    counter.last = -1;
    counter.longest_gap_ns = 0;
    QTemporaryDir dir;
    DownloadManager manager;
    bool handed = false;
    int packages = 0;
    manager.set_row_sink_for_tests(
        [&](const QList<Presentation_Interface *> &, DownloadMultiItems_Presentation *multi) {
            handed = true;
            // The list holds 10 recordings, so what goes beyond them came from the lookup: 11
            // pending files mean 1 package.
            packages = multi ? int(multi->pending_files().size()) - 10 : 0;
            // This sink deletes the row at once, since only its count is needed; run_list keeps
            // its row until the loop has ended.
            delete multi;
        });
    QElapsedTimer clock;
    clock.start();
    // Started together with "clock", so the paint times count from the start of the download.
    counter.clock.start();
    // The first half second covers the list and the set-up; gaps that begin in it are left out of
    // the wait's figure.
    counter.wait_from_ns = 500'000'000;
    manager.download_archive(server.baseUrl(), server.baseUrl() + "/cgi-bin/ztapictrl?key=k",
                             dir.path(), false, QString(), true);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // The limit grows with the chosen delay: 5000 ms of lookup allow 35 s in all.
        if (handed || clock.elapsed() > lookup_ms + 30000)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    // Includes up to one polling step of 5 ms, little beside a wait of seconds. 250 frames in 5.00
    // s would print as 50.0 per s.
    const double seconds = clock.elapsed() / 1000.0;
    std::printf("lookup answering after %d ms: %d frames painted in %.2f s (%.1f per s), longest "
                "gap between frames %.1f ms (%.2f s after the start), longest gap during the "
                "wait %.1f ms, %d package added\n",
                lookup_ms, counter.frames, seconds, counter.frames / seconds,
                counter.longest_gap_ns / 1e6, counter.gap_at_ns / 1e9,
                counter.longest_wait_gap_ns / 1e6, packages);
    // The lookup was installed for the whole process, not for one manager, so it is taken out
    // again before the end.
    install_package_lookup(nullptr);
    ZTDownload_log::clear();
    return 0;
}
