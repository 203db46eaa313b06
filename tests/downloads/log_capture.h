/*
 * Takes over Qt's message handler for the lifetime of one object and counts matching lines. The
 * constructor saves the log level and the previous handler, and the destructor puts both back. The
 * static handler finds the object through s_current, so only one may exist at a time. A mutex
 * guards the texts and the count, as lines can come from several threads. Debug lines are counted
 * but not passed on.
 */
#pragma once

// Counts log lines that contain a text, from any thread, while installed.
//
//   LogCapture capture;
//   capture.count_after(QStringLiteral("start new item"), QStringLiteral("stop thread detected"));
//   ... QCOMPARE(capture.hits(), 0);

#include "core/http_singleton.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

#include <atomic>

class LogCapture
{
public:
    LogCapture()
    {
        // Set before the handler is installed, so that the first line already finds its object.
        s_current = this;
        m_level = Http_singleton::instance()->get_log_level();
        Http_singleton::instance()->set_log_level(3);
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        Http_singleton::instance()->set_log_level(m_level);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Lines holding text count once a line holding after has been seen (empty: from the start).
    void count_after(const QString &after, const QString &text)
    {
        QMutexLocker lock(&m_mutex);
        m_after = after;
        m_text = text;
        m_armed = after.isEmpty();
        m_hits = 0;
    }
    int hits() const
    {
        QMutexLocker lock(&m_mutex);
        return m_hits;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCapture *self = s_current.load()) {
            QMutexLocker lock(&self->m_mutex);
            // The line that arms the count is not counted itself, even when it also holds m_text.
            if (!self->m_armed && !self->m_after.isEmpty() && message.contains(self->m_after))
                self->m_armed = true;
            else if (self->m_armed && !self->m_text.isEmpty() && message.contains(self->m_text))
                ++self->m_hits;
            if (type == QtDebugMsg)
                return;
            if (self->m_previous)
                self->m_previous(type, context, message);
        }
    }

    static inline std::atomic<LogCapture *> s_current{nullptr};
    QtMessageHandler m_previous = nullptr;
    int m_level = 0;
    // Mutable so that hits() can lock it while const.
    mutable QMutex m_mutex;
    QString m_after;
    QString m_text;
    bool m_armed = false;
    int m_hits = 0;
};
