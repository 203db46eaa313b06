/*
 * Keeps the session data, the fetched camera list and the widgets of a dialog whose form appears
 * only after a network reply. Apart from the button box, the widget pointers stay null until
 * build_form() has run, and the accessors return null before that.
 */
#pragma once

#include "core/camerarecord.h"

#include <QDialog>
#include <QList>
#include <QString>

class NetworkAccessManager;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QNetworkReply;
class QVBoxLayout;

// The camera strip's configuration dialog: how many places, which camera in each, orientation,
// quality and three options, stored per device server and user. The form is built when the
// device's camera list arrives. GUI thread only.
class BandeauConfig : public QDialog
{
    Q_OBJECT

public:
    // Number of camera boxes made and upper limit of the count box.
    static constexpr int kPlaces = 8;

    // server_address is put directly in front of the request path, so it must include the scheme.
    BandeauConfig(const QString &session_id, const QString &user_login,
                  const QString &server_address, QWidget *parent = nullptr);
    ~BandeauConfig() override;

    void send_request(const QString &path, const QString &extra);
    // Has to match Bandeau_display::strip_key(), or the strip would not find what is stored here.
    QString strip_key() const { return m_server_address + QLatin1Char('-') + m_user_login; }

    // For tests.
    QList<CameraRecord> camera_list() const { return m_cameras; }
    // Null for a place out of range as well.
    QComboBox *camera_choice(int place) const { return m_choices.value(place); }
    QComboBox *count_choice() const { return m_count; }
    QComboBox *orientation_choice() const { return m_orientation; }
    QComboBox *quality_choice() const { return m_quality; }
    QCheckBox *top_box() const { return m_top; }
    QCheckBox *overlay_box() const { return m_overlay; }
    QCheckBox *motion_box() const { return m_motion; }
    bool has_form() const { return m_count != nullptr; }

signals:
    // Can come more than once for one dialog, the last time from the destructor.
    void closed();

public slots:
    void getComboIndex(QString text);
    void get_response(QNetworkReply *reply);
    void accept() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void done(int result) override;

private:
    void build_form();

    QString m_user_login;
    QString m_session_id;
    QString m_server_address;
    NetworkAccessManager *m_manager = nullptr;
    // Serves to recognise the latest request; get_response() disposes of the replies.
    QNetworkReply *m_reply = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    int m_camera_count = 4;
    // In the order of the combo box items, which accept() relies on to find a camera's id.
    QList<CameraRecord> m_cameras;
    QList<QComboBox *> m_choices;
    QVBoxLayout *m_layout = nullptr;
    QFormLayout *m_options_form = nullptr;
    QFormLayout *m_places_form = nullptr;
    QComboBox *m_count = nullptr;
    QComboBox *m_orientation = nullptr;
    QComboBox *m_quality = nullptr;
    QCheckBox *m_top = nullptr;
    QCheckBox *m_overlay = nullptr;
    QCheckBox *m_motion = nullptr;
};
