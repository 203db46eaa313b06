/*
 * Runs a ZTIndexManager for each day folder in a thread of its own and counts them until the batch
 * is over. A start from another thread is queued to the controller's thread, where the day folders
 * are gathered and the workers started under the counts lock. A worker reports back through direct
 * calls that first take the life lock and test the controller pointer, so the batch state can
 * outlive the controller. When the finished count reaches the started count, busy drops and
 * allFinished goes out.
 */
#include "recordings/index/ztindexcontroller.h"

#include "core/debug_log.h"
#include "recordings/index/ztindexmanager.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRecursiveMutex>
#include <QThread>

#include <algorithm>

// Kept alive by the shared_ptr copies in the worker callbacks. Where both locks are needed, life
// is taken before counts; the reverse order could deadlock.
struct ZTIndexBatchState
{
    // Held while a worker calls into the controller; the destructor takes it to detach.
    QRecursiveMutex life;
    ZTIndexController *controller = nullptr;

    QMutex counts;
    qint32 startedCount = 0;
    qint32 finishedCount = 0;
    bool busy = false;
};

namespace {

bool is_day_name(const QString &name)
{
    // The date parse refuses names of the right length that are no real day, such as 2024-02-30.
    return name.size() == 10 && QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

} // namespace

ZTIndexController::ZTIndexController(QObject *parent)
    : QObject(parent), state(std::make_shared<ZTIndexBatchState>())
{
    state->controller = this;
}

ZTIndexController::~ZTIndexController()
{
    debug_log("[INFO] ZTIndex Controller:: destroy");
    {
        // Waits for a callback already inside the controller; later ones find a null pointer and
        // do nothing.
        QMutexLocker lock(&state->life);
        state->controller = nullptr;
    }
    // Running workers are detached: each ends on its own and deletes itself.
    const QList<QThread *> threads = findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly);
    // A thread still parented would be deleted with the controller, and Qt aborts when a running
    // QThread is destroyed.
    for (QThread *thread : threads)
        thread->setParent(nullptr);
}

bool ZTIndexController::is_busy() const
{
    QMutexLocker lock(&state->counts);
    return state->busy;
}

void ZTIndexController::start_background_generation(QString path)
{
    if (QThread::currentThread() != thread()) {
        // Worker threads are made where an event loop runs.
        QMetaObject::invokeMethod(
            this, [this, path] { start_in_own_thread(path); }, Qt::QueuedConnection);
        return;
    }
    start_in_own_thread(path);
}

void ZTIndexController::start_in_own_thread(const QString &path)
{
    bool emptyBatch = false;
    QString refusal;
    {
        QMutexLocker lock(&state->counts);
        if (state->busy) {
            debug_log("[WARNING] ZTIndex Controller :: Une indexation est déjà en cours. Ignoré.");
            return;
        }
        const QFileInfo info(path);
        if (!info.exists()) {
            refusal = QStringLiteral("Le chemin n'existe pas : ") + path;
            debug_log(QStringLiteral("[ERROR] ZTIndex Controller :: ") + refusal);
        }
    }
    // Told outside the lock: the waiting page must learn that nothing started.
    if (!refusal.isEmpty()) {
        emit errorOccurred(refusal);
        return;
    }
    {
        QMutexLocker lock(&state->counts);
        const QFileInfo info(path);
        QFileInfoList days;
        // A day folder is a batch of one, another folder gives its direct subfolders with a date
        // name, and a plain file gives an empty batch.
        if (info.isDir() && is_day_name(info.fileName())) {
            days.append(info);
        } else if (info.isDir()) {
            QFileInfoList dirs =
                QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
            std::sort(dirs.begin(), dirs.end(), [](const QFileInfo &a, const QFileInfo &b) {
                return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
            });
            for (const QFileInfo &dir : dirs) {
                if (is_day_name(dir.fileName()))
                    days.append(dir);
            }
        }
        state->startedCount = 0;
        state->finishedCount = 0;
        state->busy = true;

        for (const QFileInfo &day : days) {
            const QString dayPath = day.absoluteFilePath();
            debug_log(QStringLiteral("[INFO] ZTIndex Controller :: background generation :: day :: ") +
                      dayPath);
            auto *worker = new QThread(this);
            worker->setObjectName(QStringLiteral("ZTIndexWorker_") + day.fileName());
            auto *manager = new ZTIndexManager;
            manager->moveToThread(worker);
            // Counted under the lock: a worker that ends at once waits in onManagerFinished until
            // the loop is done, so it cannot see 1 / 1 while two more days are still to start.
            ++state->startedCount;

            const std::shared_ptr<ZTIndexBatchState> shared = state;
            connect(worker, &QThread::started, manager,
                    [manager, dayPath] { manager->background_generation(dayPath); });
            connect(
                manager, &ZTIndexManager::errorOccurred, manager,
                [shared](const QString &message) {
                    QMutexLocker life(&shared->life);
                    if (shared->controller)
                        emit shared->controller->errorOccurred(message);
                },
                Qt::DirectConnection);
            // Direct slots run in the order they were connected, so the count is updated before
            // the thread is told to quit.
            connect(
                manager, &ZTIndexManager::finished, manager,
                [shared] {
                    QMutexLocker life(&shared->life);
                    if (shared->controller)
                        shared->controller->onManagerFinished();
                },
                Qt::DirectConnection);
            // Told directly: the controller's thread may run no event loop.
            connect(manager, &ZTIndexManager::finished, worker, &QThread::quit,
                    Qt::DirectConnection);
            // The manager lives in the worker thread, which carries out the deferred deletion at
            // the latest when it finishes.
            connect(manager, &ZTIndexManager::finished, manager, &QObject::deleteLater,
                    Qt::DirectConnection);
            connect(worker, &QThread::finished, worker, &QObject::deleteLater);
            worker->start(QThread::InheritPriority);
        }
        // With no worker there is no callback to end the batch, so it is ended here.
        emptyBatch = state->startedCount == 0;
        if (emptyBatch)
            state->busy = false;
    }
    if (emptyBatch)
        emit allFinished();
}

// Runs in the worker's thread with life held by the caller, so slots connected directly to
// allFinished run there too.
void ZTIndexController::onManagerFinished()
{
    bool last = false;
    {
        QMutexLocker lock(&state->counts);
        ++state->finishedCount;
        debug_log(QStringLiteral("[INFO] ZTIndex Controller :: manager finished :: ") +
                  QString::number(state->finishedCount) + QStringLiteral(" / ") +
                  QString::number(state->startedCount));
        if (state->finishedCount == state->startedCount) {
            state->busy = false;
            last = true;
        }
    }
    if (last)
        emit allFinished();
}
