// The transcode page's blocking work: a recorded tree dropped on the file list (scan and the
// dialog's period computations) beside `find` listing the same tree, interleaved in rounds; then
// a folder of many files shown in the explorer.
// bench_transcode_page [--days 30] [--times 24] [--cameras 4] [--lines 1500] [--rounds 3]
//                      [--files 10000]

#include "transcode/zt_transcode_presentation.h"
#include "transcode/zt_transcode_presentation_model.h"
#include "transcode/ztfile_dialog.h"

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

// The defaults give 30 x 24 x 4 = 2880 pairs and, at 1500 lines each, 4.32 million index lines.
struct Options
{
    int days = 30;
    int times = 24;
    int cameras = 4;
    int lines = 1500;
    int rounds = 3;
    int files = 10000;
};

Options parse(const QStringList &arguments)
{
    Options options;
    // Arguments are taken two at a time, so an unknown flag is skipped together with its value and
    // a last flag without a value is ignored.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString &flag = arguments.at(i);
        // Zero, negative numbers and text that is not a number all become 1, so no loop below runs
        // zero times and each median has a value.
        const int value = std::max(1, arguments.at(i + 1).toInt());
        if (flag == QLatin1String("--days"))
            options.days = value;
        else if (flag == QLatin1String("--times"))
            options.times = value;
        else if (flag == QLatin1String("--cameras"))
            options.cameras = value;
        else if (flag == QLatin1String("--lines"))
            options.lines = value;
        else if (flag == QLatin1String("--rounds"))
            options.rounds = value;
        else if (flag == QLatin1String("--files"))
            options.files = value;
    }
    return options;
}

// root/yyyy-MM-dd/HH0000/<cam>_yyyyMMdd_HH0000.ztvideo (empty) + .ztseek of `lines` lines.
int write_tree(const QString &root, const Options &options, QList<QFileInfo> *recordings,
               QList<QFileInfo> *days)
{
    // Counts the pairs written and returns that count, or -1 at the first file that cannot be
    // opened or fully written. Files made up to then stay, for the caller's temporary directory to
    // remove.
    int pairs = 0;
    for (int d = 0; d < options.days; ++d) {
        const QDate date = QDate(2024, 3, 1).addDays(d);
        const QString day = root + QLatin1Char('/') + date.toString(QStringLiteral("yyyy-MM-dd"));
        days->append(QFileInfo(day));
        for (int h = 0; h < options.times; ++h) {
            // The hour is padded to two digits, so h = 5 gives the folder 050000 and, for camera 1
            // on the first day, the base name 1_20240301_050000.
            const QString time =
                QStringLiteral("%1").arg(h % 24, 2, 10, QLatin1Char('0')) + QStringLiteral("0000");
            const QString folder = day + QLatin1Char('/') + time;
            QDir().mkpath(folder);
            for (int c = 1; c <= options.cameras; ++c) {
                const QString base = folder + QLatin1Char('/') + QString::number(c) +
                                     QLatin1Char('_') + date.toString(QStringLiteral("yyyyMMdd")) +
                                     QLatin1Char('_') + time;
                QFile video(base + QStringLiteral(".ztvideo"));
                if (!video.open(QIODevice::WriteOnly))
                    return -1;
                QByteArray seek;
                // A line is 53 bytes: 17 digits of timestamp, then 36 of fixed-width fields and
                // the newline. 60 a line therefore spares regrowing the array, and the 96-byte
                // buffer cannot cut a line short.
                seek.reserve(options.lines * 60);
                const QByteArray prefix = date.toString(QStringLiteral("yyyyMMdd")).toLatin1();
                char line[96];
                for (int i = 0; i < options.lines; ++i) {
                    // One frame every 40 ms from the hour (at most an hour of lines).
                    const qint64 ms = (qint64(i) * 40) % 3600000;
                    // The flag before the length is 1 on every 25th line, which at 40 ms a line is
                    // one key frame a second.
                    const int n =
                        std::snprintf(line, sizeof line,
                                      "%s%02d%02d%02d%03d:video1:frame/h264:1920x1080:%d:4000\n",
                                      prefix.constData(), h % 24, int(ms / 60000),
                                      int(ms / 1000 % 60), int(ms % 1000), i % 25 == 0 ? 1 : 0);
                    seek.append(line, n);
                }
                QFile index(base + QStringLiteral(".ztseek"));
                if (!index.open(QIODevice::WriteOnly) || index.write(seek) != seek.size())
                    return -1;
                recordings->append(QFileInfo(video.fileName()));
                ++pairs;
            }
        }
    }
    return pairs;
}

// Sorts its own copy, so the caller's list keeps its order. An even count takes the upper of the
// two middle values: four values give index 2.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

double find_ms(const QString &root)
{
    // Includes the start of the process. The output goes to the null device so that reading a pipe
    // does not slow the listing; the wait ends after 120 s at the latest.
    QElapsedTimer clock;
    clock.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {root});
    find.waitForFinished(120000);
    return clock.nsecsElapsed() / 1e6;
}

// Drops the tree on a fresh page; the time until its dialog is up, then the dialog is refused.
double drop_to_dialog_ms(const QString &root, int *offered)
{
    // get_drop_event is expected to block here while its modal dialog is open. The timer, started
    // beforehand, fires inside the dialog's own event loop, notes the time and closes the dialog,
    // which lets the call return. Without a dialog the result stays -1.
    ZT_Transcode_presentation page;
    QElapsedTimer clock;
    double shown = -1.0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Null before a modal window is up, and null as well for a modal window of another class,
        // which is left alone.
        auto *dialog = qobject_cast<ZTFile_dialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Only the first sighting is timed; a later tick that still finds the dialog just rejects
        // it again.
        if (shown < 0) {
            shown = clock.nsecsElapsed() / 1e6;
            *offered = int(dialog->m_dialog_date_list.size());
        }
        dialog->reject();
    });
    // An interval of 0 fires whenever the event loop has nothing else to do, so the dialog is
    // noticed with little delay.
    poll.start(0);
    clock.start();
    page.get_drop_event(QUrl::fromLocalFile(root).toString());
    return shown;
}

double scan_ms(const QString &root)
{
    // The page is built before the clock starts, so only the scan is timed.
    ZT_Transcode_presentation page;
    QList<QFileInfo> videos, pictures, recordings, days;
    QElapsedTimer clock;
    clock.start();
    page.scan_folder(root, &videos, &pictures, &recordings, &days);
    return clock.nsecsElapsed() / 1e6;
}

double dialog_ms(const QList<QFileInfo> &recordings, const QList<QFileInfo> &days)
{
    QElapsedTimer clock;
    clock.start();
    // Times the constructor alone; the dialog is never shown. Videos and pictures are empty, so
    // the work is that for recordings and days.
    ZTFile_dialog dialog({}, {}, recordings, days);
    return clock.nsecsElapsed() / 1e6;
}

// A folder of `count` video names shown in the explorer: until the tree's model has them all.
double explorer_ms(const QString &folder, int count)
{
    ZT_Transcode_presentation page;
    page.resize(1400, 900);
    page.show();
    QElapsedTimer clock;
    clock.start();
    const QModelIndex source = page.p_file_system_model->index(folder);
    page.treeView->expand(page.p_treeproxy_model->mapFromSource(source));
    page.p_file_system_model->fetchMore(source);
    // Rows may arrive only while events run, so the loop alternates between counting and
    // processing events. It gives up after 60 s with -1.
    while (clock.elapsed() < 60000) {
        // Looked up anew on each turn, because a plain QModelIndex may go stale once rows are
        // inserted.
        const QModelIndex shown =
            page.p_treeproxy_model->mapFromSource(page.p_file_system_model->index(folder));
        if (page.p_treeproxy_model->rowCount(shown) >= count)
            return clock.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return -1.0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already set by the caller is kept, so the run can also be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    const Options options = parse(app.arguments());
    // Set before the first page is built, so that the pages find an empty list here instead of the
    // machine's own roots.
    ZT_Transcode_presentation::set_removable_roots_source([] { return QStringList(); });

    QTemporaryDir work;
    const QString root = work.path() + QStringLiteral("/export");
    QList<QFileInfo> recordings;
    QList<QFileInfo> days;
    QElapsedTimer clock;
    clock.start();
    const int pairs = write_tree(root, options, &recordings, &days);
    if (pairs < 0) {
        std::fprintf(stderr, "cannot write the tree\n");
        return 1;
    }
    std::printf("tree: %d days x %d time folders x %d cameras = %d pairs, %d-line indexes "
                "(written in %.1f s)\n",
                options.days, options.times, options.cameras, pairs, options.lines,
                clock.elapsed() / 1000.0);

    QList<double> finds;
    QList<double> drops;
    QList<double> dialogs;
    QList<double> scans;
    int offered = 0;
    // The four measures take turns within a round, so a change in machine load or disk cache
    // touches them all rather than one alone.
    for (int round = 0; round < options.rounds; ++round) {
        finds << find_ms(root);
        scans << scan_ms(root);
        drops << drop_to_dialog_ms(root, &offered);
        dialogs << dialog_ms(recordings, days);
    }
    const double drop = median(drops);
    const double dialog = median(dialogs);
    const double scan = median(scans);
    const double find = median(finds);
    std::printf("drop to dialog: %.1f ms (median of %d; %d days offered; target < 1500 ms)\n", drop,
                options.rounds, offered);
    std::printf("  dialog period computations: %.1f ms\n", dialog);
    std::printf("  folder scan: %.1f ms\n", scan);
    // The scan is the part compared with find, since both only walk the tree: 30 ms against 10 ms
    // prints 3.00. The test avoids dividing by zero.
    std::printf("find listing the same tree: %.1f ms; walk ratio %.2f (target <= 3)\n", find,
                find > 0 ? scan / find : 0.0);

    const QString folder = work.path() + QStringLiteral("/many");
    QDir().mkpath(folder);
    for (int i = 0; i < options.files; ++i) {
        // Numbers are padded to five digits, as in clip_00042.mp4. The files are empty, so only
        // their names and number can cost time.
        QFile file(folder + QStringLiteral("/clip_%1.mp4").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
    }
    QList<double> shows;
    // Each round builds a new page, so no round starts with the model of the one before already
    // filled.
    for (int round = 0; round < options.rounds; ++round)
        shows << explorer_ms(folder, options.files);
    std::printf("explorer: a folder of %d files shown in %.1f ms (median of %d; target < 300 ms)\n",
                options.files, median(shows), options.rounds);
    return 0;
}
