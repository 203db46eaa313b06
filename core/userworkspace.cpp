/*
 * Builds and frees the tree of a workspace, its windows and their tabs. The objects get no QObject
 * parent, so Qt deletes none of them by itself; the destructors here do it, from the workspace
 * down.
 */
#include "core/userworkspace.h"

UserWorkspace_Tab::UserWorkspace_Tab() = default;

UserWorkspace_Tab::UserWorkspace_Tab(int tab_id, const QString &tab_url)
    : m_tab_id(tab_id), m_tab_url(tab_url)
{
}

UserWorkspace_Window::UserWorkspace_Window(int window_id, int x, int y, int width, int height,
                                           int maximized)
    : m_window_id(window_id), m_x(x), m_y(y), m_width(width), m_height(height),
      m_maximized(maximized)
{
}

UserWorkspace_Window::~UserWorkspace_Window()
{
    qDeleteAll(m_tabs);
}

void UserWorkspace_Window::append(UserWorkspace_Tab *tab)
{
    // A null is dropped. The same tab appended twice would be deleted twice.
    if (tab)
        m_tabs.append(tab);
}

UserWorkspace::UserWorkspace() = default;

UserWorkspace::UserWorkspace(const QString &app_id, const QString &user_name, int window_count)
    : m_app_id(app_id), m_user_name(user_name), m_window_count(window_count)
{
}

UserWorkspace::~UserWorkspace()
{
    // Each window's destructor deletes its tabs in turn.
    qDeleteAll(m_windows);
}

void UserWorkspace::append(UserWorkspace_Window *window)
{
    if (window)
        m_windows.append(window);
}
