#pragma once

#include "core/externalconfiguration.h"

#include <QList>

// The server list of a fresh reading of the external configuration (with its logging and its
// USB-only side effect), for the transcode page.
class ExternalServerList
{
public:
    ExternalServerList();

    QList<ExternalServer *> server_list() const { return m_server_list; }
    // Always null: nothing sets a further list.
    QList<ExternalServer *> *list_pointer() const { return m_list_pointer; }

private:
    QList<ExternalServer *> *m_list_pointer = nullptr;
    QList<ExternalServer *> m_server_list;
};
