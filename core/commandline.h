#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. Each argument is tested against the options in a fixed order
// by case-sensitive containment; the first match decides. Only what an argument set is filled.
struct CommandLine
{
    std::optional<bool> fullScreen;
    std::optional<QString> startUrl;
    std::optional<int> logLevel;
    std::optional<bool> kiosk;
    std::optional<bool> gpuDecode;
    std::optional<int> camerasLimit;
    std::optional<int> minimumWidth;
    std::optional<int> minimumHeight;
    std::optional<QString> userPath;
    std::optional<QString> externalPath;
    std::optional<bool> autoUpdate;
    std::optional<bool> standalone;
    // "rpm" or "deb": the kind of package the program was installed from.
    std::optional<QString> packageKind;
    bool printVersion = false;
    // Log lines in the order the arguments gave them; the version line, which ignores the log
    // level, goes before logLines[versionLineIndex].
    QStringList logLines;
    int versionLineIndex = -1;
};

CommandLine parse_command_line(const QStringList &arguments);
