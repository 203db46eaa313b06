#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

// Proves a day folder of downloaded recordings against its "hash.json": the number of files,
// then every recorded SHA-256, one entry after the other, in a thread of its own. Progress and
// outcome go out as signals (queued to the dialog in the GUI thread); end_check comes exactly
// once per run. Only reads: nothing is locked, repaired or rewritten.
//
// A day is proven by its own files: a recorded absolute path counts only when it lies under the
// day folder; otherwise the relative path is taken under the day folder, and an entry that leads
// outside it fails.
class IntegrityCheck : public QThread
{
    Q_OBJECT

public:
    explicit IntegrityCheck(const QString &day_folder);
    ~IntegrityCheck() override;

    QString day_folder() const { return m_day_folder; }
    // The day is still proven (read once the run has ended).
    bool is_valid() const { return m_valid.load(); }

    // The files the check counts: regular, non-hidden files of the folder and of its sub-folders
    // (recursively), less the day's index, hash and scan-cache files.
    static int count_files(const QString &folder);

public slots:
    // GUI thread: ends the run after the file being hashed.
    void user_stop();

signals:
    void hash_file_found(bool found);
    void file_count(int count);
    void start_check();
    void file_count_check(bool ok);
    void begin_check_file(QString file);
    void end_check_file(QString file, bool ok);
    void end_check(bool valid);

protected:
    void run() override;

private:
    // A run stopped before its count: no verdict but false.
    void finish_stopped();

    QString m_day_folder;
    std::atomic<bool> m_valid{true};
    std::atomic<bool> m_stop_requested{false};
};
