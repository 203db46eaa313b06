/*
 * Builds a scrolling download list in code: a vertical layout holds one scroll area, and its inner
 * widget stacks the items, starting with a centered "No downloads" label. The constructor runs
 * setupUi() on the widget itself, so the pointers to the parts are set once it returns.
 */
#include "downloads/downloadmanagerwidget.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

void Ui_DownloadManagerWidget::setupUi(QWidget *widget)
{
    // A name set earlier is kept, but the style rule below matches only the default name, so a
    // renamed widget goes without that background.
    if (widget->objectName().isEmpty())
        widget->setObjectName(QStringLiteral("DownloadManagerWidget"));
    widget->resize(400, 212);
    widget->setStyleSheet(QStringLiteral("#DownloadManagerWidget {\n"
                                         "    background: palette(button)\n"
                                         "}"));
    m_topLevelLayout = new QVBoxLayout(widget);
    m_topLevelLayout->setObjectName(QStringLiteral("m_topLevelLayout"));
    m_topLevelLayout->setSizeConstraint(QLayout::SetNoConstraint);
    m_topLevelLayout->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(widget);
    m_scrollArea->setObjectName(QStringLiteral("m_scrollArea"));
    m_scrollArea->setStyleSheet(QStringLiteral("#m_scrollArea {\n"
                                               "  margin: 2px;\n"
                                               "  border: none;\n"
                                               "}"));
    // The bar is always shown, so the items keep their width when the list grows past the visible
    // area.
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without this the inner widget would keep its own size instead of following the visible
    // width.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    // Made without a parent; setWidget() below gives it to the scroll area, which then deletes it.
    m_items = new QWidget();
    m_items->setObjectName(QStringLiteral("m_items"));
    m_items->setStyleSheet(QStringLiteral("#m_items {background: palette(mid)}"));
    m_itemsLayout = new QVBoxLayout(m_items);
    m_itemsLayout->setObjectName(QStringLiteral("m_itemsLayout"));
    m_itemsLayout->setSpacing(2);
    m_itemsLayout->setContentsMargins(3, 3, 3, 3);
    m_zeroItemsLabel = new QLabel(m_items);
    m_zeroItemsLabel->setObjectName(QStringLiteral("m_zeroItemsLabel"));
    m_zeroItemsLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_zeroItemsLabel->setStyleSheet(QStringLiteral("color: palette(shadow)"));
    m_zeroItemsLabel->setAlignment(Qt::AlignCenter);
    m_zeroItemsLabel->setText(QObject::tr("No downloads"));
    m_itemsLayout->addWidget(m_zeroItemsLabel);
    m_scrollArea->setWidget(m_items);
    m_topLevelLayout->addWidget(m_scrollArea);
    widget->setWindowTitle(QObject::tr("Downloads"));
}

DownloadManagerWidget::DownloadManagerWidget(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
}
