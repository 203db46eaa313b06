#pragma once

#include "core/http_singleton.h"

#include <QStringList>
#include <QtGlobal>

// Records every line logged from its making until stop() (or its end), at log level 1; then the
// previous message handler and log level are back. The lines stay readable after stop().
class RecordedLog
{
public:
    RecordedLog() : m_level(Http_singleton::instance()->get_log_level())
    {
        lines().clear();
        Http_singleton::instance()->set_log_level(1);
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; });
    }
    ~RecordedLog() { stop(); }
    RecordedLog(const RecordedLog &) = delete;
    RecordedLog &operator=(const RecordedLog &) = delete;

    static QStringList &lines()
    {
        static QStringList recorded;
        return recorded;
    }

    void stop()
    {
        if (!m_recording)
            return;
        m_recording = false;
        qInstallMessageHandler(m_previous);
        Http_singleton::instance()->set_log_level(m_level);
    }

private:
    int m_level;
    QtMessageHandler m_previous = nullptr;
    bool m_recording = true;
};
