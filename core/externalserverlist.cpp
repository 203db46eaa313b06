/*
 * Copies the pointers from a temporary configuration; the records outlive it.
 */
#include "core/externalserverlist.h"

ExternalServerList::ExternalServerList() : m_server_list(ExternalConfiguration().server_list()) {}
