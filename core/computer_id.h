#pragma once

#include <QByteArray>
#include <QString>

// This computer's id in saved workspaces: 32 lower-case hexadecimal characters, the MD5 digest
// of the system's machine id. A system that gives no machine id gets a random one, made once
// and kept in the per-user folder, so that such computers never share one id.
QString computer_id();

// The same for a given machine id; an empty one uses (and first creates) the random id kept in
// folder.
QString computer_id_for(const QByteArray &machine_id, const QString &folder);

// Name of the file that keeps the random id in the per-user folder.
inline constexpr char kComputerIdFileName[] = "computer_id";
