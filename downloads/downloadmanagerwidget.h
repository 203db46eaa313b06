#pragma once

#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// The form of the small downloads list widget.
class Ui_DownloadManagerWidget
{
public:
    QVBoxLayout *m_topLevelLayout = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_items = nullptr;
    QVBoxLayout *m_itemsLayout = nullptr;
    QLabel *m_zeroItemsLabel = nullptr;

    void setupUi(QWidget *widget);
};

// A small "Downloads" list widget: a scroll area that reads "No downloads" while it is empty.
class DownloadManagerWidget : public QWidget, public Ui_DownloadManagerWidget
{
    Q_OBJECT

public:
    explicit DownloadManagerWidget(QWidget *parent = nullptr);
};
