#pragma once

#include <QList>
#include <QPoint>
#include <QTabBar>

class QMenu;
class QShortcut;

// The tab bar of a tab widget: the window's keyboard shortcuts, the tab context menu, closing by
// button and middle click, and dragging a tab's address out of the bar. It turns input into
// signals; the tab widget and the main window act on them.
class TabBar : public QTabBar
{
    Q_OBJECT

public:
    explicit TabBar(QWidget *parent = nullptr);

    const QList<QShortcut *> &tab_shortcuts() const { return m_tabShortcuts; }
    // The context menu for a position in bar coordinates (no parent: the caller deletes it).
    QMenu *build_context_menu(const QPoint &position);
    // Whether a move with these buttons, this far from the press, carries the tab away.
    static bool starts_drag(Qt::MouseButtons buttons, const QPoint &offset);

signals:
    void closeTab(int index);
    void cloneTabinNewWindow(int index);
    void cloneTabinTab(int index);
    void reloadTab(int index);
    void tabbar_search(QString text);
    void tabbar_search_next(QString text);
    void tabbar_search_previous(QString text);
    void tabbar_print_current_page();
    void display_search_toolbar();
    void load_toolbar();
    void tabbar_raw_download();
    void tabbar_zt_transcode();
    void tabbar_show_zavevari();
    void tabbar_show_hidden_textbox();
    void tabbar_register_manual_favoris();
    void tabbar_send_ztlog();
    void tabbar_analyse_tab();

public slots:
    void display_search();
    void print_page();
    void raw_download();
    void zt_transcode();
    void show_zavevari();
    void show_hidden_textbox();
    void register_manual_favoris();
    void send_ztlog();
    void analyse_tab();
    void contextMenuRequested(const QPoint &position);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void selectTabAction();
    void cloneTabinNewWindow();
    void cloneTabinTab();
    void closeTab();
    void reloadTab();
    void showfullscreen();
    void display_toolbar();
    void get_search_text(QString text);
    void get_search_previous_text(QString text);
    void get_search_next_text(QString text);

private:
    friend class TabWidget;
    friend class MainWindow;

    QList<QShortcut *> m_tabShortcuts;
    QPoint m_dragStartPos;
};
