#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The camera's PTZ side as the XML reader last read it: profile and node tokens, the
// continuous-move ranges, and the driver's marks of the last move sent.
class Onvif_ptz : public QObject
{
    Q_OBJECT
public:
    Onvif_ptz() = default;

    void add_profile_token(const QString &token) { m_profile_tokens.append(token); }
    void add_node_token(const QString &token) { m_node_tokens.append(token); }
    QStringList profile_tokens() const { return m_profile_tokens; }
    QStringList node_tokens() const { return m_node_tokens; }

    // "min;max"; fewer than two parts leave the range as it is, a part that is no number is 0.
    void set_continuous_pan_range(const QString &text) { set_range(text, m_pan); }
    void set_continuous_tilt_range(const QString &text) { set_range(text, m_tilt); }
    void set_continuous_zoom_range(const QString &text) { set_range(text, m_zoom); }
    float continuous_pan_min() const { return m_pan[0]; }
    float continuous_pan_max() const { return m_pan[1]; }
    float continuous_tilt_min() const { return m_tilt[0]; }
    float continuous_tilt_max() const { return m_tilt[1]; }
    float continuous_zoom_min() const { return m_zoom[0]; }
    float continuous_zoom_max() const { return m_zoom[1]; }

    bool zero_move_sent() const { return m_zero_move_sent; }
    bool zoom_move_sent() const { return m_zoom_move_sent; }
    bool zoom_jump_sent() const { return m_zoom_jump_sent; }
    void set_zero_move_sent(bool on) { m_zero_move_sent = on; }
    void set_zoom_move_sent(bool on) { m_zoom_move_sent = on; }
    void set_zoom_jump_sent(bool on) { m_zoom_jump_sent = on; }

private:
    static void set_range(const QString &text, float range[2]);

    float m_pan[2] = {-1.0f, 1.0f};
    float m_tilt[2] = {-1.0f, 1.0f};
    float m_zoom[2] = {-1.0f, 1.0f};
    bool m_zero_move_sent = false;
    bool m_zoom_move_sent = false;
    bool m_zoom_jump_sent = false;
    QStringList m_profile_tokens;
    QStringList m_node_tokens;
};
