#pragma once

#include "shell/shell_services.h"

#include <QWidget>

class MainWindow;
class ZT_Transcode_presentation;

// The main-window tab that holds the transcode and transmit page.
class CentralWidget_ZTTranscode : public QWidget, public ToolTabPage
{
    Q_OBJECT

public:
    explicit CentralWidget_ZTTranscode(QWidget *parent = nullptr);
    ~CentralWidget_ZTTranscode() override;

    Kind tool_kind() const override { return Kind::Transcode; }
    void close_tool() override;
    int running_downloads() const override { return 0; }

    ZT_Transcode_presentation *transcode_presentation = nullptr;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Adds the page's tab to the window and makes it current (one per window: the window's commands
// check that first).
void open_transcode_tab(MainWindow *window);
