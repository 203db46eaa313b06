#pragma once

#include <QFileDialog>
#include <QRegularExpression>
#include <QStringList>

#include <functional>

// The chooser of the player's export folder: a widget-based directory dialog that accepts only
// folders named like an export folder ("orvane_" and four groups of four hexadecimal digits, any
// letter case), with the ready drives and the home folder as its sidebar.
class ZTFolderDialog : public QFileDialog
{
    Q_OBJECT

public:
    explicit ZTFolderDialog(QWidget *parent = nullptr);

    // The chosen folder's absolute path with '/' separators, or "" when cancelled.
    Q_INVOKABLE static QString selectFolderFromDialog(QWidget *parent);
    Q_INVOKABLE static QString selectFolderFromDialog() { return selectFolderFromDialog(nullptr); }

    bool matches_export_name(const QString &name) const;

    // Where the sidebar's drive roots come from; the machine's mounted volumes unless a test
    // gives its own. An empty function restores the default.
    static void set_drive_roots_source(std::function<QStringList()> source);

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void validateAndAccept();

private:
    void populateSidebar();

    QRegularExpression m_pattern;
};
