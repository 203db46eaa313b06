#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

// SIGTERM, SIGINT and SIGHUP delivered to the GUI thread: the handler only writes the signal's
// number into a pipe that a socket notifier reads in the thread that made this object. The first
// signal is reported once through `received`; any later one ends the process at once (the
// default action), so an operator can always stop a close that hangs.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Installs the handlers (again: libraries started after us may have replaced them). False
    // when the pipe could not be made or a handler not installed.
    bool install();

signals:
    void received(int signal_number);

private:
    void on_readable();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
