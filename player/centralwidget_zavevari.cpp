/*
 * Hands a tab close on to the page, when one is set.
 */
#include "player/centralwidget_zavevari.h"

#include "player/zt_player_qmlpresentation.h"

void Centralwidget_zavevari::close_tool()
{
    if (m_qml_page)
        m_qml_page->close();
}
