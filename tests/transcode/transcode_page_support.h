#pragma once

// Shared pieces of the page suites: a modal answerer that stops with its owner, file fixtures
// and the recording pairs of a day folder.

#include "tests/support/recording_writer.h"
#include "tests/support/test_clips.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace page_test {

// Polls for the active modal widget and hands each one found to answer, until destroyed.
class ModalAnswerer
{
public:
    explicit ModalAnswerer(std::function<void(QWidget *)> answer) : m_answer(std::move(answer))
    {
        m_timer = new QTimer;
        QObject::connect(m_timer.data(), &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                ++m_seen;
                m_answer(modal);
            }
        });
        m_timer->start(10);
    }
    ~ModalAnswerer() { delete m_timer.data(); }
    ModalAnswerer(const ModalAnswerer &) = delete;
    ModalAnswerer &operator=(const ModalAnswerer &) = delete;
    int seen() const { return m_seen; }

private:
    std::function<void(QWidget *)> m_answer;
    QPointer<QTimer> m_timer;
    int m_seen = 0;
};

inline bool write_file(const QString &path, const QByteArray &content = QByteArray("x"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

inline const TestClip &small_clip()
{
    static const TestClip clip = make_test_clip(QStringLiteral("h264"), 5, 64, 48, 5);
    return clip;
}

// A device recording of camera in root/yyyy-MM-dd/HHmmss/, five frames 15 s apart (the last one
// a minute after the start); returns its data path.
inline QString write_recording(const QString &root, int camera, const QDateTime &start)
{
    const QString path = recording_data_path(root, camera, start);
    return write_recording_pair(path, small_clip(), start, 15000) ? path : QString();
}

} // namespace page_test
