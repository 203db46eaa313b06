#pragma once

#include <QString>
#include <QWidget>

class QDragEnterEvent;
class QDropEvent;

// The file list's drop target: hands every dropped line of text to the page.
class ZT_drop_enable : public QWidget
{
    Q_OBJECT

public:
    explicit ZT_drop_enable(QWidget *parent = nullptr);

signals:
    void drop_event(QString text);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};
