#pragma once

#include <QPointer>
#include <QString>
#include <QTableView>

class MainConnectionWidget;

// The tiles of one favourite list. Drags name the favourite through the page's dragged key; a
// drop asks the page to move that favourite into this list at the tile dropped on.
class FavorisTableView : public QTableView
{
    Q_OBJECT

public:
    FavorisTableView(MainConnectionWidget *page, QWidget *parent);

    void set_group_name(const QString &name) { m_listName = name; }
    QString group_name() const { return m_listName; }
    void set_dragged_key(const QString &key);
    QString dragged_key() const { return m_draggedKey; }

    QSize sizeHint() const override;

signals:
    void change_favoris_group(QString favorisName, QString groupName, int insertId);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QPointer<MainConnectionWidget> m_page;
    QString m_listName;
    QString m_draggedKey;
};
