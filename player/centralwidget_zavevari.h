#pragma once

#include "shell/shell_services.h"

#include <QWidget>

class ZT_Player_qmlpresentation;

// The player tab's container; the main window lays the page into it and keeps it here so that
// closing the tab closes the page.
class Centralwidget_zavevari : public QWidget, public ToolTabPage
{
    Q_OBJECT

public:
    explicit Centralwidget_zavevari(QWidget *parent = nullptr) : QWidget(parent) {}

    // Not owned: the page is a child widget through the layout.
    ZT_Player_qmlpresentation *m_qml_page = nullptr;

    Kind tool_kind() const override { return Kind::Player; }
    void close_tool() override;
    int running_downloads() const override { return 0; }
};
