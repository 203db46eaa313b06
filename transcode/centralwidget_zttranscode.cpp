/*
 * Builds the transcode tab and puts it in the main window's tab widget. open_transcode_tab()
 * creates a container, fills it with the page through a layout without margins, and stores the
 * page pointer in the container. close_tool() later uses that pointer to pass the close request on
 * to the page.
 */
#include "transcode/centralwidget_zttranscode.h"

#include "shell/mainwindow.h"
#include "shell/tabwidget.h"
#include "shell/windowcommands.h"
#include "transcode/zt_transcode_presentation.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOption>

CentralWidget_ZTTranscode::CentralWidget_ZTTranscode(QWidget *parent) : QWidget(parent) {}

CentralWidget_ZTTranscode::~CentralWidget_ZTTranscode() = default;

void CentralWidget_ZTTranscode::close_tool()
{
    if (transcode_presentation)
        transcode_presentation->close();
}

void CentralWidget_ZTTranscode::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // Lets a style-sheet background set on the container be painted.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void open_transcode_tab(MainWindow *window)
{
    TabWidget *tabs = window ? window->tabWidget() : nullptr;
    // A null window leaves tabs null, so that case and an already open transcode tab both end here
    // with nothing created.
    if (!tabs || tabs->has_transcode_tab())
        return;
    auto *container = new CentralWidget_ZTTranscode(window);
    auto *layout = new QHBoxLayout();
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new ZT_Transcode_presentation(container);
    // close_tool() does nothing while this pointer is null, so it is set before the container
    // becomes a tab.
    container->transcode_presentation = page;
    page->setGeometry(tabs->geometry());
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(page);
    container->setLayout(layout);
    container->setAcceptDrops(true);
    container->setGeometry(tabs->geometry());
    container->setStyleSheet(QStringLiteral("background-color:#333333;"));
    const int index = tabs->add_tab(container, WindowCommands::kTranscodeLabel);
    tabs->setCurrentIndex(index);
}
