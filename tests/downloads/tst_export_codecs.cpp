/*
 * Exports a day made of two one-minute tracks with ff_export and checks the resulting MP4 or the
 * log. Test clips are built once per codec and shared by both tests. Each test writes its own day
 * into the temporary directory, configures the exporter, starts its thread and waits for it to end
 * before reading any result. One test compares decoded pictures with the source clip, the other
 * counts warning lines, so the log is emptied before each test.
 */
#include "downloads/ff_export.h"
#include "tests/downloads/export_probe.h"
#include "tests/recordings/playback_support.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace playback_test;

namespace {

// One minute at 25 frames a second.
constexpr int kMinuteFrames = 1500;

// The returned reference points into the static hash, and an insertion may move its entries.
// initTestCase asks for both codecs first, so later calls insert nothing and a kept pointer stays
// valid. A clip that failed to build is cached too, with its error text.
const TestClip &minute(const QString &codec)
{
    static QHash<QString, TestClip> clips;
    if (!clips.contains(codec))
        clips.insert(codec, make_test_clip(codec, kMinuteFrames, 160, 120, 50));
    return clips[codec];
}

// The export's picture n, as ffmpeg decodes it, in BGRA.
QByteArray exported_picture(const QString &file, int n)
{
    QProcess ffmpeg;
    // The select filter counts pictures from zero. The comma inside eq() is escaped because a bare
    // comma would separate two filters.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                  QStringLiteral("-vf"), QStringLiteral("select=eq(n\\,%1)").arg(n),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                  QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                  QStringLiteral("-")});
    // A program that does not start or finish within a minute gives an empty array, which fails
    // the caller's size check.
    if (!ffmpeg.waitForFinished(60000))
        return QByteArray();
    return ffmpeg.readAllStandardOutput();
}

} // namespace

class TestExportCodecs : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        set_up_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY2(minute(QStringLiteral("h264")).isValid(), qPrintable(minute("h264").error));
        QVERIFY2(minute(QStringLiteral("mjpeg")).isValid(), qPrintable(minute("mjpeg").error));
    }
    void init() { clear_log(); }

    void exportHoldsBothSidesOfACodecChange()
    {
        const Day day = make_day(m_dir.filePath(QStringLiteral("orvane_00aa-11bb-22cc-33dd")),
                                 {track(minute(QStringLiteral("h264")), QStringLiteral("h264")),
                                  track(minute(QStringLiteral("mjpeg")), QStringLiteral("mjpeg"))},
                                 3);
        QCOMPARE(day.data.size(), 2);
        const QString target = m_dir.filePath(QStringLiteral("out.mp4"));
        ff_export exporter;
        exporter.set_files(day.data);
        exporter.set_start_time(QStringLiteral("120000"));
        exporter.set_end_time(QStringLiteral("120200"));
        exporter.set_video_stream(QStringLiteral("1"));
        QVERIFY(exporter.set_output(target, QStringLiteral("h264"), 2000000, false,
                                    QStringLiteral("normal")));
        // The spies are attached before start() so that no early signal is lost. They record
        // directly in the emitting thread, so their counts are read only after wait() has
        // returned.
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy errors(&exporter, &ff_export::error);
        QSignalSpy encoded(&exporter, &ff_export::frame_downloaded_encoded);
        exporter.start();
        QVERIFY(exporter.wait(120000));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(ending.count(), 1);
        int fromSecond = 0;
        for (const QList<QVariant> &args : std::as_const(encoded)) {
            // The prefix is the minute 12:01, the MJPEG half: 60 seconds at 25 frames give the
            // 1500 expected.
            if (args.first().toString().startsWith(QLatin1String("202403151201")))
                ++fromSecond;
        }
        QCOMPARE(fromSecond, kMinuteFrames);
        QCOMPARE(probe_stream(target, QStringLiteral("nb_read_frames"), true),
                 QString::number(2 * kMinuteFrames));

        // A picture of the second minute is the MJPEG frame, not a repeat of the first minute.
        const QList<QByteArray> reference = reference_bgra_pictures(minute("mjpeg"));
        QCOMPARE(reference.size(), kMinuteFrames);
        // Picture 1500 + 700 = 2200 of the export is picture 700 of the second clip, 28 seconds
        // into its minute.
        const QByteArray picture = exported_picture(target, kMinuteFrames + 700);
        // Checked before the comparison, which reads the picture through a bare pointer with a
        // stride of 160 * 4 = 640 bytes.
        QCOMPARE(picture.size(), reference[700].size());
        const double psnr = bgra_psnr(reinterpret_cast<const uchar *>(picture.constData()), 160 * 4,
                                      160, 120, reference[700]);
        // The export is encoded again with loss, so the pictures are compared by likeness, not
        // byte for byte.
        QVERIFY2(psnr > 30.0, qPrintable(QString::number(psnr)));
        // Picture 600 is four seconds earlier in the same clip. It must match less well, which
        // shows that the right moment was exported and not just a similar picture.
        const double other = bgra_psnr(reinterpret_cast<const uchar *>(picture.constData()),
                                       160 * 4, 160, 120, reference[600]);
        QVERIFY2(other < psnr, qPrintable(QString::number(other)));
    }

    void pictureLessFramesAreLoggedOncePerFile()
    {
        // MJPEG bytes under an H.264 content type: the decoder gives nothing for the file.
        RecordingTrack wrong;
        wrong.clip = &minute(QStringLiteral("mjpeg"));
        wrong.content_type = QStringLiteral("frame/h264");
        const Day day =
            make_day(m_dir.filePath(QStringLiteral("orvane_11aa-11bb-22cc-33dd")),
                     {track(minute(QStringLiteral("h264")), QStringLiteral("h264")), {wrong}}, 3);
        const QString target = m_dir.filePath(QStringLiteral("wrong.mp4"));
        ff_export exporter;
        exporter.set_files(day.data);
        exporter.set_start_time(QStringLiteral("120000"));
        exporter.set_end_time(QStringLiteral("120200"));
        exporter.set_video_stream(QStringLiteral("1"));
        QVERIFY(exporter.set_output(target, QStringLiteral("h264"), 400000, false,
                                    QStringLiteral("normal")));
        exporter.start();
        QVERIFY(exporter.wait(120000));
        // Once for the file, with its count (nearly every frame: none decodes as H.264).
        const QRegularExpression form(
            QStringLiteral("\\[WARN\\] ZTAudioVideo file reader :: read frame :: (\\d+) frames "
                           "gave no picture :: ") +
            QRegularExpression::escape(day.data[1]));
        QList<int> counts;
        {
            QMutexLocker locker(&log_mutex());
            for (const QString &line : log_lines()) {
                const QRegularExpressionMatch match = form.match(line);
                if (match.hasMatch())
                    counts.append(match.captured(1).toInt());
            }
        }
        QCOMPARE(counts.size(), 1);
        // Accepts 1491 to 1500 frames.
        QVERIFY2(counts.first() > kMinuteFrames - 10 && counts.first() <= kMinuteFrames,
                 qPrintable(QString::number(counts.first())));
    }
};

QTEST_MAIN(TestExportCodecs)
#include "tst_export_codecs.moc"
