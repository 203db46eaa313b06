#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QString>

class MainConnectionWidget;

// The page's middle area: a favourite dropped outside every list goes to the default list.
class DropableScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    using QScrollArea::QScrollArea;

    void set_page(MainConnectionWidget *page) { m_page = page; }

signals:
    void change_favoris_group(QString favorisName, QString groupName, int insertId);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QPointer<MainConnectionWidget> m_page;
    QString m_draggedKey;
};
