#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class MainConnectionWidget;

// The title of a favourite list; a favourite dropped on it goes to the end of that list.
class TitleDropWidget : public QWidget
{
    Q_OBJECT

public:
    TitleDropWidget(MainConnectionWidget *page, const QString &list_name,
                    QWidget *parent = nullptr);

    QString list_name() const { return m_listName; }

signals:
    void dropOnTitle(QString favoriteName, QString targetGroup);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QString dragged() const;
    // Puts back the sheet the page built, without the drop outline.
    void clear_outline();

    QPointer<MainConnectionWidget> m_page;
    QString m_listName;
    // The built sheet while a drag is over the title (the outline shows), else null.
    QString m_sheetBeforeDrag;
    bool m_outlined = false;
};
