// Player back end on a day of several cameras of one-minute pairs (1080p25 H.264 made once with
// ffmpeg; data files hard links to it, camera 1's seek files written per minute with their own
// times, the other cameras' seek files links to one). Prints the camera query's time to answer
// with a current index and with none (rebuild included), the longest GUI-thread stall
// meanwhile, the day list calls p50/p99 (the tag list apart), and a timeline seek from the
// invokable to the first frame beside the reader's own key-frame seek, interleaved, as a ratio.
//
//   bench_player_backend [--cameras 8] [--minutes 1440] [--rounds 40] [--dir PATH]

#include "bench/bench_recording_minute.h"
#include "core/buildsettings.h"
#include "core/encrypt.h"
#include "core/http_singleton.h"
#include "media/recordingdecoder.h"
#include "player/zavevariinferfacecontroller.h"
#include "recordings/index/ztdirectorysnapshot.h"
#include "recordings/index/ztindexmanager.h"
#include "recordings/playback/ztstreamreadandcontrol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Builds a synthetic day of recordings on disk, then drives one controller through it while the
// main thread spins its own event loop. Answers come back as signals that bump plain counters, and
// wait_for pumps events until a counter reaches the expected value. The order matters: the query
// with no index must come first because it creates the index that the warm queries, the day lists
// and the seeks then use. The seeks play camera 1 through the controller's own reader, so both
// seek paths share one reader and one set of files.
constexpr int kFrameMs = 40;

struct Stats
{
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    // Nearest-rank quantile of a sorted copy, so the samples keep their arrival order. With ten
    // samples, q 0.5 gives int(4.5 + 0.5) = 5, the sixth smallest, and q 1.0 gives 9, the largest.
    // No samples give 0, which callers that divide must allow for.
    double at(double q) const
    {
        if (values.empty())
            return 0.0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const size_t i = std::min(sorted.size() - 1, size_t(q * double(sorted.size() - 1) + 0.5));
        return sorted[i];
    }
};

// The longest gap between ticks of a 2 ms GUI-thread timer, less the interval.
class StallMeter : public QObject
{
public:
    // In milliseconds. It belongs to the span since the last start(), so it is read before the
    // meter is started again.
    double longest = 0.0;
    StallMeter()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // A blocked thread cannot run the timer, so the block shows as a long gap at the next
            // tick that gets through. A gap of 52 ms is kept as a stall of 50 ms.
            const double gap = double(m_clock.nsecsElapsed()) / 1e6;
            m_clock.restart();
            longest = std::max(longest, gap - 2.0);
        });
    }
    void start()
    {
        longest = 0.0;
        // Started before the timer, so the first gap counts from start() and a block ahead of the
        // first tick is included.
        m_clock.start();
        m_timer.start(2);
    }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// Runs the event loop by hand, which is what delivers signals queued from other threads to the GUI
// thread. The condition is tested before the time limit, so one that already holds returns true at
// once without handling any event.
bool wait_for(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Returns as soon as the queue is empty, at most about 5 ms later, so the loop polls
        // instead of sleeping and the waits add little to the measured times.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool write_encrypted(const QString &path, const QByteArray &plain)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    Encrypt encrypt;
    encrypt.encrypt_to_file(plain.toStdString(), path.toLocal8Bit().constData());
    // The encrypt call's own result is not looked at; a file that is absent or empty has size 0
    // and counts as failure.
    return QFileInfo(path).size() > 0;
}

// Truncates whatever the path names and needs the folder to exist. On a hard-linked name it would
// rewrite the content for all the other names too, so it is used on new names.
bool touch(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The first match wins, and a flag in last place has no value and is ignored. Text that is not a
// number reads as 0, which the callers raise to their minimum: "--minutes abc" gives 10.
int arg_int(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], name))
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen inside the QApplication constructor, so this has to come
    // before it. A value already in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int cameras = std::clamp(arg_int(argc, argv, "--cameras", 8), 1, 64);
    // 1440 minutes fill one calendar day; more would spill files into the next date, which the
    // queries below do not ask for.
    const int minutes = std::clamp(arg_int(argc, argv, "--minutes", 1440), 10, 1440);
    const int rounds = std::max(1, arg_int(argc, argv, "--rounds", 40));
    QString base;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--dir"))
            base = QString::fromLocal8Bit(argv[i + 1]);
    Http_singleton::instance()->set_log_level(0);
    install_media_recording_support();

    // All files live under this one folder, which keeps them on one file system as hard links
    // require. It is removed when main returns, on the error paths too.
    QTemporaryDir dir(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_player_XXXXXX")
                                     : base + QStringLiteral("/bench_player_XXXXXX"));
    const QString elementary = dir.filePath(QStringLiteral("minute.h264"));
    const TestClip clip = make_benchmark_minute(elementary);
    if (clip.packets.isEmpty())
        return 1;

    const QString root = dir.filePath(QStringLiteral("orvane_aaaa-bbbb-cccc-dddd"));
    const QDateTime dayStart(QDate(2024, 3, 15), QTime(0, 0));
    const QString dayText = dayStart.toString(QStringLiteral("yyyy-MM-dd"));
    const QString day = root + QLatin1Char('/') + dayText;
    QElapsedTimer layout;
    layout.start();
    QString firstData, firstSeek;
    for (int m = 0; m < minutes; ++m) {
        const QDateTime start = dayStart.addSecs(60 * m);
        for (int camera = 1; camera <= cameras; ++camera) {
            const QString path = recording_data_path(root, camera, start);
            // True just once, for camera 1 at 00:00. That pair is really written, and the other
            // data files become names for the same content: 8 cameras by 1440 minutes is 11520
            // names for one file.
            if (firstData.isEmpty()) {
                if (!write_recording_pair(path, clip, start, kFrameMs))
                    return 1;
                firstData = path;
                firstSeek = recording_seek_path(path);
                continue;
            }
            // link() gives 0 on success, and fails if the name exists or its folder does not; it
            // makes no folders itself.
            if (::link(firstData.toLocal8Bit().constData(), path.toLocal8Bit().constData()))
                return 1;
            const QString seekPath = recording_seek_path(path);
            // These seek files repeat the times of 00:00 whatever minute they stand for. That is
            // enough for cameras that are listed but not played; the timeline seeks need right
            // times and so use camera 1.
            if (camera != 1) {
                if (::link(firstSeek.toLocal8Bit().constData(), seekPath.toLocal8Bit().constData()))
                    return 1;
                continue;
            }
            QByteArray seek;
            seek.reserve(int(clip.packets.size()) * 48);
            for (int i = 0; i < clip.packets.size(); ++i) {
                // One text line per packet, stamped from the minute's start: packet 25 of the
                // 12:00 minute is 25 * 40 = 1000 ms in, so its line begins 20240315120001000. The
                // last two fields are the key-frame flag and the packet's byte count, which must
                // agree with the data file.
                seek += start.addMSecs(qint64(i) * kFrameMs)
                            .toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                            .toLatin1();
                seek += ":video1:frame/h264:1920x1080:";
                seek += clip.keys[i] ? "1:" : "0:";
                seek += QByteArray::number(clip.packets[i].size());
                seek += '\n';
            }
            if (!touch(seekPath, seek))
                return 1;
        }
        // Camera 1's folder for this minute also takes the side files of the other cameras; the
        // number at the front of each name tells them apart.
        const QString folder = QFileInfo(recording_data_path(root, 1, start)).path();
        // Per camera: an alarm pair every ten minutes, a preview every ten, a tag every hour.
        for (int camera = 1; camera <= cameras; ++camera) {
            const QString stamp = start.toString(QStringLiteral("yyyyMMdd_HHmmss"));
            const QString id = QString::number(camera);
            if (m % 10 == 0) {
                touch(folder + '/' + id + "_" + QString::number(m) + "_" + stamp + ".jpg");
                touch(folder + '/' + id + "_" + QString::number(m) + "_" + stamp + "-thumb.jpg");
                touch(folder + '/' + id + "_" + stamp + "_preview.jpg");
            }
            if (m % 60 == 0 &&
                !write_encrypted(folder + '/' + id + "_" + stamp + ".zttag",
                                 QStringLiteral(R"({"tag_cam_id":%1,"tag_datetime":"%2",)"
                                                R"("tag_name":"T","tag_description":"d"})")
                                     .arg(id, start.toString(QStringLiteral("yyyyMMddHHmmss")))
                                     .toUtf8()))
                return 1;
            // The name is written once per camera, in the first minute's folder. "Camera 1" from
            // here is the text used later to select the camera.
            if (m == 0 &&
                !write_encrypted(
                    folder + '/' + id + "_cam.ztnfo",
                    QStringLiteral(R"({"cam_id":%1,"cam_name":"Camera %1"})").arg(id).toUtf8()))
                return 1;
        }
    }
    std::printf("day of %d cameras x %d one-minute pairs laid out in %.1f s\n", cameras, minutes,
                double(layout.elapsed()) / 1000.0);

    ZAVevariInferfaceController controller;
    // The async query below takes a date alone, so this call is also how the controller learns the
    // root folder. It must come first.
    if (controller.get_available_days(root).isEmpty())
        return 1;
    StallMeter stall;
    struct Count
    {
        int value = 0;
        int count() const { return value; }
    } ready, generated;
    // The controller is the context object, so the lambda runs on its thread, the GUI thread, even
    // if the signal comes from a worker. That is why a plain int is enough.
    QObject::connect(&controller, &ZAVevariInferfaceController::camerasForDateReady, &controller,
                     [&ready] { ++ready.value; });
    QObject::connect(&controller, &ZAVevariInferfaceController::indexGenerated, &controller,
                     [&generated] { ++generated.value; });

    // No index: the stale answer, the rebuild, then the page's second query.
    stall.start();
    QElapsedTimer cold;
    // One clock runs across all three steps, so the stale, rebuilt and final figures are each
    // counted from the first request and are not to be added up.
    cold.start();
    controller.set_selected_date(dayText);
    controller.get_cameras_for_date_async(dayText);
    // Tests for an exact count, here and below: two signals delivered between checks would step
    // over the value and the wait would run to its limit of ten minutes.
    if (!wait_for([&] { return ready.count() == 1; }, 600000))
        return 1;
    const double staleMs = double(cold.nsecsElapsed()) / 1e6;
    if (!wait_for([&] { return generated.count() == 1; }, 600000))
        return 1;
    const double rebuiltMs = double(cold.nsecsElapsed()) / 1e6;
    controller.get_cameras_for_date_async(dayText);
    if (!wait_for([&] { return ready.count() == 2; }, 600000))
        return 1;
    const double coldMs = double(cold.nsecsElapsed()) / 1e6;
    stall.stop();
    const double coldStall = stall.longest;
    // The index must hold each pair laid out above, 11520 by default. A partial index would make
    // the later queries look faster than they are.
    if (controller.day_video_files().size() != cameras * minutes) {
        std::fprintf(stderr, "the index lists %lld videos\n",
                     (long long)controller.day_video_files().size());
        return 1;
    }

    // Current index.
    Stats warm;
    stall.start();
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Taken before the request, and the next request waits for this answer, so queries never
        // overlap and each sample covers one round trip through the event loop.
        const int before = ready.count();
        controller.get_cameras_for_date_async(dayText);
        if (!wait_for([&] { return ready.count() == before + 1; }, 60000))
            return 1;
        warm.add(double(timer.nsecsElapsed()) / 1e6);
    }
    stall.stop();
    const double warmStall = stall.longest;
    {
        // Where a warm answer's time goes.
        QElapsedTimer timer;
        timer.start();
        // Snapshot and index read are timed alone, then the whole scan, all on this thread. They
        // are three separate runs after ten warm queries, so the first two show rough shares of
        // the third, not exact parts.
        ZTDirectorySnapshot snapshot;
        snapshot.twoPhase(day + '/');
        const double snapMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        ZTIndexManager manager;
        QFileInfoList v, a, t, au, p;
        manager.get_value_from_indexfile(day + '/', &v, &a, &t, &au, &p);
        const double indexMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        ZAVevariInferfaceController::get_cameras_for_date(root, dayText);
        const double scanMs = double(timer.nsecsElapsed()) / 1e6;
        std::printf("warm scan on this thread %.0f ms: snapshot %.0f ms, index read %.0f ms\n",
                    scanMs, snapMs, indexMs);
    }
    std::printf("camera query, no index (stale answer %.0f ms, rebuilt at %.0f ms): %.0f ms\n",
                staleMs, rebuiltMs, coldMs);
    std::printf("camera query, current index: p50 %.1f ms  max %.1f ms  (n=%zu)\n", warm.at(0.5),
                warm.at(1.0), warm.values.size());
    std::printf("longest GUI-thread stall: %.1f ms during the cold query, %.1f ms warm\n",
                coldStall, warmStall);

    // Camera 1 is the one whose seek files carry their own minute's times, which the seeks below
    // depend on.
    controller.set_selected_camera(QStringLiteral("Camera 1"));
    // The call returns a size so that its result is used and an empty list shows up in the
    // printout; the size printed is that of the last call. Building and destroying the returned
    // value are both inside the timed span.
    const auto time_calls = [&](const char *label, const std::function<int()> &call, int n) {
        Stats s;
        int size = 0;
        for (int i = 0; i < n; ++i) {
            QElapsedTimer timer;
            timer.start();
            size = call();
            s.add(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("%-28s p50 %7.2f  p99 %7.2f ms  (%d entries, n=%d)\n", label, s.at(0.5),
                    s.at(0.99), size, n);
    };
    time_calls(
        "day_timestamp_list", [&] { return int(controller.day_timestamp_list().size()); }, 100);
    time_calls(
        "day_alarm_list_string", [&] { return int(controller.day_alarm_list_string().size()); },
        100);
    time_calls(
        "day_preview_list_string", [&] { return int(controller.day_preview_list_string().size()); },
        100);
    time_calls(
        "day_audio_list_string", [&] { return int(controller.day_audio_list_string().size()); },
        100);
    // Noon is minute 720, a multiple of ten, so a day of at least 721 minutes has an alarm picture
    // with this stamp. The date in the text must follow dayStart if that changes.
    time_calls(
        "get_alarm_thumbnail_path",
        [&] { return int(controller.get_alarm_thumbnail_path("20240315120000").size()); }, 100);
    // Fewer calls because each one decrypts. With 20 samples the p99 index is int(18.81 + 0.5) =
    // 19, so the printed p99 is simply the slowest call.
    time_calls(
        "day_tags_list_string (decrypts)",
        [&] { return int(controller.day_tags_list_string().size()); }, 20);

    // Timeline seeks: the invokable against the reader's own key-frame seek, interleaved.
    ZTStreamReadAndControl *reader = controller.reader();
    int shown = 0;
    QObject::connect(reader, &ZTStreamReadAndControl::set_display_frame, &controller,
                     [&](uint8_t *, int, int, int, QString, QString, bool, int, double, bool,
                         AVBufferRef *) { ++shown; });
    // Stands in for the display in the buffer's ownership: the reference that arrives with the
    // signal is dropped here. av_buffer_unref clears just the lambda's own copy of the pointer.
    QObject::connect(reader, &ZTStreamReadAndControl::release_display_buf, &controller,
                     [](AVBufferRef *buf) { av_buffer_unref(&buf); });
    // An unmeasured first seek, to one second after midnight, so the reader has been put to work
    // before the timed rounds begin.
    controller.set_ztstream_reader_read_timestamp(QStringLiteral("1000"));
    controller.pause_button();
    // Indexed by minute below, so it must hold one file per minute in time order, starting at
    // 00:00.
    const QList<QFileInfo> cameraFiles = controller.camera_day_video_files();
    // The fixed seed repeats the same positions from run to run with the same library and the same
    // number of minutes, so results can be compared.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> minuteOf(0, minutes - 1);
    std::uniform_int_distribution<int> msOf(0, 60000 - 1);
    Stats ours, own;
    int missed = 0;
    for (int r = 0; r < rounds; ++r) {
        const int m = minuteOf(random);
        const int ms = msOf(random);
        // Minute 720 with 30500 ms gives 43230500, or 12:00:30.500. The invokable gets that number
        // in full, while the reader's text has whole seconds and gets 20240315120030.
        const qint64 dayMs = qint64(m) * 60000 + ms;
        const QDateTime when = dayStart.addMSecs(dayMs);
        for (int which = 0; which < 2; ++which) {
            // Swaps who goes first each round: the invokable in round 0, the reader in round 1.
            // Both seek to the same place, so the second may find the file already cached, and
            // swapping shares out that gain.
            const bool invokable = (which + r) % 2 == 0;
            const int before = shown;
            QElapsedTimer timer;
            timer.start();
            if (invokable) {
                controller.set_ztstream_reader_read_timestamp(QString::number(dayMs));
            } else {
                // The direct path names the file first and then the moment inside it; the
                // controller works out the file from the time of day.
                reader->continue_read(cameraFiles[m].filePath(), QStringLiteral("1"), true,
                                      QStringLiteral("next"));
                reader->set_read_timestamp(when.toString(QStringLiteral("yyyyMMddHHmmss")));
            }
            // A seek that shows no frame within ten seconds adds no sample. It is counted apart
            // and printed with the ratio, so the percentiles cover successful seeks alone.
            if (!wait_for([&] { return shown > before; }, 10000)) {
                ++missed;
                continue;
            }
            (invokable ? ours : own).add(double(timer.nsecsElapsed()) / 1e6);
            // Both calls come after the sample is stored, so their cost stays out of the seek
            // time.
            reader->toggle_pause();
            controller.pause_button();
        }
    }
    reader->stop();
    std::printf("timeline seek to first frame, invokable: p50 %.2f  p95 %.2f ms (n=%zu)\n",
                ours.at(0.5), ours.at(0.95), ours.values.size());
    std::printf("reader's own key-frame seek:            p50 %.2f  p95 %.2f ms (n=%zu)\n",
                own.at(0.5), own.at(0.95), own.values.size());
    // A ratio of percentiles, not a percentile of ratios. The 0.001 floor avoids dividing by the 0
    // that an empty set gives, and the temporary behind qPrintable lives until printf has
    // returned.
    std::printf("seek ratio invokable/reader: p50 %.2f  p95 %.2f%s\n",
                ours.at(0.5) / std::max(0.001, own.at(0.5)),
                ours.at(0.95) / std::max(0.001, own.at(0.95)),
                missed ? qPrintable(QStringLiteral(" (%1 seeks showed nothing)").arg(missed)) : "");
    return 0;
}
