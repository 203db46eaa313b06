#pragma once

#include <QObject>
#include <QString>

#include <memory>

struct ZTIndexBatchState;

// Rebuilds day indexes in the background: one named worker thread per day folder, one batch
// at a time. The start may be called from any thread; it runs in the controller's own thread.
class ZTIndexController : public QObject
{
    Q_OBJECT

public:
    explicit ZTIndexController(QObject *parent = nullptr);
    ~ZTIndexController() override;

    void start_background_generation(QString path);

    // For the tests and the player: a batch is running.
    bool is_busy() const;

signals:
    void allFinished();
    void errorOccurred(QString message);

private slots:
    void onManagerFinished();

private:
    void start_in_own_thread(const QString &path);

    // Shared with the workers, so that a worker outliving the controller never reaches it.
    std::shared_ptr<ZTIndexBatchState> state;
};
