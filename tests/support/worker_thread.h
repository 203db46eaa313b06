#pragma once

// The fixtures run their sockets on a worker object living in a thread of its own; these start
// and end that pair, blocking until the worker has done so on its thread.

#include <QMetaObject>
#include <QString>
#include <QThread>

namespace test_support {

// Moves made onto a new thread called name and runs start(made) there; returns the port it
// listens on (0: it could not listen; the caller then stops the pair).
template <typename Worker, typename Start>
quint16 start_worker(QThread *&thread, Worker *&worker, Worker *made, const QString &name,
                     Start start)
{
    thread = new QThread;
    thread->setObjectName(name);
    worker = made;
    worker->moveToThread(thread);
    thread->start();
    quint16 port = 0;
    QMetaObject::invokeMethod(
        worker, [&port, &start, made] { port = start(made); }, Qt::BlockingQueuedConnection);
    return port;
}

// Runs the worker's stop() on its thread, ends the thread and deletes both; nothing when not
// started.
template <typename Worker> void stop_worker(QThread *&thread, Worker *&worker)
{
    if (!thread)
        return;
    Worker *running = worker;
    QMetaObject::invokeMethod(
        running, [running] { running->stop(); }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete worker;
    delete thread;
    worker = nullptr;
    thread = nullptr;
}

} // namespace test_support
