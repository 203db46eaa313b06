#pragma once

#include "recordings/ztframe.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class NetworkAccessManager;
class QLockFile;
class QFile;
class QIODevice;
class QNetworkReply;
class QTimer;
class ZT_Transcode_test_connection;

// Uploads one recording (a .ztvideo/.ztseek pair, one minute of frames per post) or one picture
// (one post) to a recorder after testing it. Every end but pause and stop emits finished or error
// exactly once.
//
// Threads: the object lives in the GUI thread, where every post, answer, timer and row update
// runs. Only run() works in the worker thread: it reads the index (frame_list, written there
// before the test starts and only read by the GUI thread after the test's queued answer), checks
// the picture's date and runs the recorder test in the worker's event loop, which then idles
// until an end calls exit(0). The flags are atomic; everything else belongs to the GUI thread.
class ZT_Transmitter : public QThread
{
    Q_OBJECT

public:
    // A post that moves no byte for this long fails the file.
    static constexpr int kTransferTimeoutMs = 30000;
    // A closing page waits this long for the answer to a minute the recorder already holds.
    static constexpr int kAnswerWaitMs = 30000;
    // Tests only: a shorter limit for the transmitters made afterwards.
    static void set_transfer_timeout_ms(int ms);
    static int transfer_timeout_ms();

    // The boundary of the outer form; the recorder relies on it.
    static const QByteArray kBoundary;

    ZT_Transmitter();
    ~ZT_Transmitter() override;

    void set_server(const QString &server, const QString &port, const QString &code);
    void set_files(const QString &video, const QString &seek, const QString &picture);
    void set_image_datetime(const QString &date) { image_datetime = date; }
    void set_origin(const QString &value);
    void set_progressbar(QProgressBar *bar, QWidget *row);
    // Kept until this object goes: the queuing page's lock outlives the page while this runs.
    void set_holder_lock(std::shared_ptr<QLockFile> lock) { holder_lock = std::move(lock); }

    QString get_video_path() const { return video_path; }
    QString get_image_path() const { return image_path; }
    QProgressBar *get_progressbar() const { return progressbar; }
    bool is_running() const { return running.load(); }
    // Room the frame index takes (0 between runs). GUI thread, once the worker has ended.
    qsizetype held_frames() const { return frame_list.capacity(); }

    // GUI thread.
    void pause();
    // Any thread; after it the row is never touched again.
    void stop();
    // GUI thread, for a closing page: a minute whose body is wholly sent waits for its answer
    // (kAnswerWaitMs at most), which is recorded; then the transmitter stops. Else as stop().
    void stop_after_answer();

    // The form of one minute (frames [first, first + count) read from data), built in place;
    // false when a frame cannot be read whole. Gives where the inner stream lies in the body.
    static bool build_minute_body(const QList<ZTFrame> &frames, int first, int count,
                                  QIODevice *data, const QString &code, const QString &minute,
                                  QByteArray *body, qsizetype *inner_start = nullptr,
                                  qsizetype *inner_size = nullptr);

    // "1.50 Ko" / "12.00 Kbits": two decimals, binary units.
    static QString format_rate(double bytes_per_second, bool bits);
    // The picture date taken from a name such as "cam_alarm_yyyyMMdd_HHmmss.jpg" or the file's
    // modification time, as check_alarm_datetime fills it (worker thread, or tests).
    void check_alarm_datetime();
    QString get_image_datetime() const { return image_datetime; }

signals:
    void set_progress(int percentage);
    void finished(const QString &origin, const QString &file, QWidget *row);
    void error(const QString &origin, const QString &file, QWidget *row);

public slots:
    void transmit_data(bool is_vpn_exception);
    void display_error_message(const QString &message, const QString &file_name);
    void send_frames_finished();
    void slot_uploadProgress(qint64 sent, qint64 total);
    void slot_transfer_timeout();
    void slot_jpeg_uploadProgress(qint64 sent, qint64 total);
    void slot_jpeg_finished();
    void slot_finished();

protected:
    void run() override;

private:
    enum class SeekResult { Frames, NoFrame, OpenFailed, Corrupt, Interrupted };
    enum class End { Finished, Error, Paused, Stopped };

    SeekResult readSeek(const QString &path, const QString &stream_filter);
    void run_once();
    void finish_file();
    void run_test(const QString &start_time, const QString &file);
    void send_next_minute(const QString &previous_minute);
    void send_frames(int first, int count);
    bool fill_server_params();
    void send_jpeg(const QString &date, const QString &path);
    void arm_transfer_timer();
    void release_post();
    void close_data_file();
    void remove_pair();
    // GUI thread: the one way a run ends.
    void end_run(End kind, const QString &row_text = QString(), bool red = false);
    void post_end(End kind, const QString &row_text);
    void halt();
    void set_row_text(const QString &text, bool red = false);
    void log_text(const QString &text) const;
    QString file_name() const;
    QString elapsed_text() const;
    QString io_error_text() const;

    QList<ZTFrame> frame_list;
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> pause_flag{false};
    QPointer<NetworkAccessManager> manager;
    QPointer<QNetworkReply> reply;
    QByteArray body; // of the post in flight, released with its answer
    int first_index = 0;
    int minute_frames = 0;
    int next_index = 0; // first frame not yet accepted
    QFile *data_file = nullptr;
    QString server;
    QString port;
    QString transmission_code;
    QString origin;
    QString seek_path;
    QString video_path;
    QString image_path;
    QString image_datetime;
    QString text_log_folder;
    QPointer<QProgressBar> progressbar;
    QPointer<QWidget> row_widget;
    std::atomic<bool> running{false};
    QTimer *transfer_timer = nullptr;
    QElapsedTimer post_timer;
    QElapsedTimer run_timer;
    qint64 bytes_sent = 0;
    qint64 bytes_total = 0;
    qint64 bytes_accepted = 0; // bodies of the file accepted so far
    double rate_sum = 0.0;
    QString current_minute;
    bool is_vpn_exception = false;
    int rate_samples = 0;
    int last_percentage = 0;
    std::atomic<bool> end_reported{false};
    std::atomic<bool> closing{false};
    QStringList accepted; // minutes of the origin the recorder accepted before this run
    std::shared_ptr<QLockFile> holder_lock;
};
