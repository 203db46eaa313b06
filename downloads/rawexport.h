#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QThread>

// Copies recording files unchanged (each video data file with its seek file, then the root's
// camera files) into the recording folder layout, from the "orvane_" folder down, under the
// output file's folder. Cannot be stopped. Lives in the GUI thread; run() touches only files and
// its own members, which are set before start.
class RawExport : public QThread
{
    Q_OBJECT

public:
    RawExport();
    ~RawExport() override;

    void set_output_info(const QFileInfo &info) { m_output_info = info; }
    void set_files(const QStringList &files) { m_files = files; }

    // The copy of one file; false when the source is missing or the copy failed.
    static bool copy_file(const QString &source, const QString &target);

signals:
    void valueChanged(int percent);
    void endingsignal();
    // -27 when a source was missing, -9 when a copy failed; before endingsignal.
    void error(int code);

protected:
    void run() override;

private:
    QFileInfo m_output_info;
    QStringList m_files;
};
