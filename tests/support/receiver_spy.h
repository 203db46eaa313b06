#pragma once

// Records a signal's arguments in the thread that makes the recorder. QSignalSpy appends from
// the emitting thread (a direct connection), so a test reading it while a worker emits reads a
// list being written; this one's list is only ever touched by its own thread (an emission from
// another thread arrives as a queued call, one from this thread at once).

#include <QList>
#include <QObject>
#include <QVariant>

namespace test_support {

class ReceiverSpy : public QObject, public QList<QList<QVariant>>
{
public:
    template <typename Sender, typename Signal>
    ReceiverSpy(const Sender *sender, Signal signal)
    {
        QObject::connect(
            sender, signal, this,
            [this](const auto &...arguments) { append(QList<QVariant>{QVariant::fromValue(arguments)...}); },
            Qt::AutoConnection);
    }
    qsizetype count() const { return QList<QList<QVariant>>::size(); }
};

} // namespace test_support
