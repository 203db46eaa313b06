#pragma once

#include "shell/tilerelay.h"

#include <QString>

// The page and window state a relay reads and writes between moves, kept in plain fields the
// tests set and check; the tiles themselves are up to the suite.
class ReloadStateHost : public TileRelayHost
{
public:
    int reloads = 0;
    bool hidden = false;
    bool reload_due = false;
    bool auto_reload = true;
    bool positioned = false;
    QString timestamp;

    void reload_page() override { ++reloads; }
    bool window_hidden() const override { return hidden; }
    void set_window_hidden(bool value) override { hidden = value; }
    bool need_reload() const override { return reload_due; }
    void set_need_reload_flag(bool value) override { reload_due = value; }
    bool page_auto_reload() const override { return auto_reload; }
    bool plugins_positioned_by_page() const override { return positioned; }
    QString reload_timestamp() const override { return timestamp; }
    void set_reload_timestamp(const QString &t) override { timestamp = t; }
};
