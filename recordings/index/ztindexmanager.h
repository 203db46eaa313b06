/*
 * Declares the calls that build a day's index and those that read it back. A worker thread enters
 * through the background_generation slot, which runs the building steps in order and reports by
 * signals. The building steps can also be called one by one, as they take their input as
 * parameters.
 */
#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QFileInfoList>
#include <QObject>
#include <QString>

// Builds and reads the program's own index of one day folder,
// "<root>/.ztindex/<day>/ztvideoindex.json". Keeps no state between calls.
class ZTIndexManager : public QObject
{
    Q_OBJECT

public:
    explicit ZTIndexManager(QObject *parent = nullptr);
    ~ZTIndexManager() override;

    // The lists are added to, not cleared; a null one makes the call return at once.
    void parse_informations_with_multiple_directory(const QString &path, QFileInfoList *videos,
                                                    QFileInfoList *alarms, QFileInfoList *tags,
                                                    QFileInfoList *audios,
                                                    QFileInfoList *previews,
                                                    QFileInfoList *cameras);
    static void regenerate_ztnfo_index_with_filelist(const QString &path,
                                                     const QFileInfoList &cameras);
    // True when the index was written.
    static bool create_ztindexfile(const QString &path, const QFileInfoList &videos,
                                   const QFileInfoList &alarms, const QFileInfoList &tags,
                                   const QFileInfoList &audios, const QFileInfoList &previews);
    static bool writeDayIndexJson(const QFileInfo &day, const QByteArray &json,
                                  QString *writtenPath = nullptr);
    static QString index_file_path(const QFileInfo &day);
    // An output may be null; false means that the folder is not named like a day.
    static bool split_day_folder(const QFileInfo &info, QString *rootName, QString *dayName,
                                 QString *rootPath);

    // Reading.
    QString get_ztvideo_indexfile_lastmodified_hash(const QFileInfo &day);
    // Can write as well as read: when the day folder has moved, the paths in the index are brought
    // up to date.
    void get_value_from_indexfile(const QString &path, QFileInfoList *videos,
                                  QFileInfoList *alarms, QFileInfoList *tags,
                                  QFileInfoList *audios, QFileInfoList *previews);
    static QFileInfoList ztnfo_with_multiple_directory(const QString &path);

public slots:
    void background_generation(QString root_directory);

signals:
    void success();
    // Sent after success or errorOccurred, as the last signal of a run.
    void finished();
    void errorOccurred(QString message);
};
