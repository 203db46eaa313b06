#pragma once

#include <QList>
#include <QObject>
#include <QString>

// The saved layout of the main windows: windows with their geometry, each with its device tabs.
// A workspace owns its windows and each window its tabs. No parent: whoever makes or receives
// one deletes it.

class UserWorkspace_Tab : public QObject
{
    Q_OBJECT

public:
    UserWorkspace_Tab();
    UserWorkspace_Tab(int tab_id, const QString &tab_url);

    int tab_id() const { return m_tab_id; }
    QString tab_url() const { return m_tab_url; }

private:
    int m_tab_id = -1; // index in its window when saved; -1 when read back
    QString m_tab_url; // relative to the tab's server
};

class UserWorkspace_Window : public QObject
{
    Q_OBJECT

public:
    UserWorkspace_Window(int window_id, int x, int y, int width, int height, int maximized);
    ~UserWorkspace_Window() override;

    // Takes the tab over.
    void append(UserWorkspace_Tab *tab);

    QList<UserWorkspace_Tab *> tabs() const { return m_tabs; }
    int window_id() const { return m_window_id; }
    int x() const { return m_x; }
    int y() const { return m_y; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int maximized() const { return m_maximized; }

private:
    QList<UserWorkspace_Tab *> m_tabs; // owned
    // -1 marks a value the stored document did not give.
    int m_window_id = -1;
    int m_x = -1;
    int m_y = -1;
    int m_width = -1;
    int m_height = -1;
    int m_maximized = -1; // 1 maximized, 0 not
};

class UserWorkspace : public QObject
{
    Q_OBJECT

public:
    UserWorkspace();
    UserWorkspace(const QString &app_id, const QString &user_name, int window_count);
    ~UserWorkspace() override;

    // Takes the window over.
    void append(UserWorkspace_Window *window);

    QList<UserWorkspace_Window *> windows() const { return m_windows; }
    QString app_id() const { return m_app_id; }
    QString user_name() const { return m_user_name; }
    // The count given at construction; the window list is what counts.
    int window_count() const { return m_window_count; }

private:
    QList<UserWorkspace_Window *> m_windows; // owned
    QString m_app_id;                        // id of the computer that saved it
    QString m_user_name;
    int m_window_count = 0;
};
