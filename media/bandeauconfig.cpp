/*
 * Asks a device server for its camera list as soon as the dialog is constructed, then builds the
 * form from the first non-empty reply and shows the dialog. Control runs from send_request()
 * through the manager's finished signal to get_response() and build_form(). Accepting writes the
 * choices to the settings under strip_key(), the same key the form was filled from. A camera is
 * tracked by its position in m_cameras, so the combo boxes and that list must keep the same order.
 */
#include "media/bandeauconfig.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/jsonparser.h"
#include "core/masking.h"
#include "core/networkaccessmanager.h"
#include "core/settings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kLog = QStringLiteral("[INFO] Bandeau Configuration :: ");

} // namespace

// The button box is made here rather than in build_form(), so accept() can run before a form
// exists and has to allow for that.
BandeauConfig::BandeauConfig(const QString &session_id, const QString &user_login,
                             const QString &server_address, QWidget *parent)
    : QDialog(parent), m_user_login(user_login), m_session_id(session_id),
      m_server_address(server_address)
{
    setObjectName(QStringLiteral("BandeauConfig"));
    resize(472, 352);
    m_buttons = new QDialogButtonBox(this);
    // Holds until build_form() puts the box into the layout, which then sets its position and
    // size.
    m_buttons->setGeometry(140, 290, 171, 32);
    m_buttons->setOrientation(Qt::Horizontal);
    m_buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &BandeauConfig::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_camera_count = 4;
    debug_log(kLog + QStringLiteral("construct :: ") + server_address);
    setWindowTitle(QStringLiteral("Configuration du bandeau"));

    m_manager = new NetworkAccessManager(this);
    m_manager->set_use_builtin_ca(true);
    connect(m_manager, &QNetworkAccessManager::finished, this, &BandeauConfig::get_response);
    send_request(QStringLiteral("/ctrl/cameras"), QString());
}

BandeauConfig::~BandeauConfig()
{
    // Closing may already have emitted this from done() or closeEvent(), so a receiver must put up
    // with repeats.
    emit closed();
}

// The query starts here, with ztvpndomain when a VPN domain is set and with key otherwise. So path
// must hold no "?" and extra has to begin with "&": extra "&a=1" without a domain gives
// path?key=ID&a=1.
void BandeauConfig::send_request(const QString &path, const QString &extra)
{
    debug_log(kLog + QStringLiteral("send request :: ") + path + QLatin1Char(' ') + extra);
    const QString domain = Http_singleton::instance()->get_vpn_domain();
    QString url = m_server_address + path;
    if (!domain.isEmpty())
        url += QStringLiteral("?ztvpndomain=") + domain + QStringLiteral("&key=") + m_session_id;
    else
        url += QStringLiteral("?key=") + m_session_id;
    url += extra;
    QString shown = url;
    // Just the logged copy is masked; the request keeps the key. The check is needed because
    // replacing an empty string in a QString inserts the stars around each character.
    if (!m_session_id.isEmpty())
        shown.replace(m_session_id, QStringLiteral("***"));
    debug_log(kLog + QStringLiteral("send request :: url send :: ") + shown);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    m_reply = m_manager->get(request);
}

void BandeauConfig::get_response(QNetworkReply *reply)
{
    if (!reply)
        return;
    // The reply is still in the middle of its own signal, so its deletion is left to the event
    // loop; it can be read below.
    reply->deleteLater();
    // A late reply to an earlier request must not clear the pointer to a newer one.
    if (reply == m_reply)
        m_reply = nullptr;
    const QByteArray body = reply->readAll();
    QString shown = mask_secrets(QString::fromUtf8(body));
    if (!m_session_id.isEmpty())
        shown.replace(m_session_id, QStringLiteral("***"));
    const JSONparser parser;
    m_cameras = parser.parse_cameras(parser.parse_object(QString::fromUtf8(body)));
    debug_log(kLog + QStringLiteral("get response :: ") + shown);
    // An empty body is taken as a network failure; the reply's error code is not read. open()
    // returns at once and the box deletes itself when closed. The form stays unbuilt, so a later
    // reply can still build it.
    if (body.isEmpty()) {
        auto *box =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Erreur(s)"),
                            QStringLiteral("Problème réseau détecté, veuillez recommencer."),
                            QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    if (m_count)
        return; // the form is built once
    Settings settings;
    // A stored count of zero or less leaves the default of 4.
    const int places = settings.get_bandeau_ActiveCams(strip_key());
    if (places > 0)
        m_camera_count = places;
    build_form();
    show();
}

// Needs m_cameras filled, since the camera names are copied into the boxes once and not refreshed
// afterwards.
void BandeauConfig::build_form()
{
    const QString key = strip_key();
    Settings settings;
    m_layout = new QVBoxLayout(this);
    m_options_form = new QFormLayout;

    m_count = new QComboBox(this);
    for (int n = 1; n <= kPlaces; ++n)
        m_count->addItem(QString::number(n));
    // The count may come from the settings, so it is brought into 1 to 8 before it becomes an
    // index: 12 gives 8 and index 7, 3 gives index 2.
    m_count->setCurrentIndex(std::clamp(m_camera_count, 1, kPlaces) - 1);
    m_options_form->addRow(QStringLiteral("Nombre caméras "), m_count);

    m_orientation = new QComboBox(this);
    m_orientation->addItems({QStringLiteral("Horizontale"), QStringLiteral("Verticale")});
    m_orientation->setCurrentIndex(settings.get_bandeau_orientation(key));
    m_options_form->addRow(QStringLiteral("Orientation "), m_orientation);

    m_quality = new QComboBox(this);
    // The position is what gets stored, and 1, 2 and 3 are the numbers
    // Bandeau_display::quality_word() turns into WAN, MOBILE and LAN, so the items can't be
    // reordered alone.
    m_quality->addItems({QStringLiteral("Par défaut"), QStringLiteral("Qualité réduite (WAN)"),
                         QStringLiteral("Qualité mobile (MOBILE)"),
                         QStringLiteral("Qualité optimale (LAN)")});
    m_quality->setCurrentIndex(settings.get_bandeau_qualite(key));
    m_options_form->addRow(QStringLiteral("Qualité vidéo "), m_quality);

    // A stored 0 or 1 overrides the default tick and another value leaves it: -1 keeps m_top
    // ticked and m_motion unticked.
    auto box = [this](const QString &label, bool ticked, int stored) {
        auto *check = new QCheckBox(label, this);
        check->setChecked(ticked);
        if (stored == 0 || stored == 1)
            check->setChecked(stored == 1);
        return check;
    };
    m_top = box(QStringLiteral("Premier plan "), true, settings.get_bandeau_top(key));
    m_overlay =
        box(QStringLiteral("Nom de la caméra incrusté "), true, settings.get_bandeau_overlay(key));
    m_motion = box(QStringLiteral("Vidéo sur détection "), false, settings.get_bandeau_motion(key));
    m_options_form->addRow(m_top);
    m_options_form->addRow(m_overlay);
    m_options_form->addRow(m_motion);

    m_places_form = new QFormLayout;
    QStringList names;
    for (const CameraRecord &camera : std::as_const(m_cameras))
        names.append(camera.camera_name);
    for (int n = 0; n < kPlaces; ++n) {
        auto *choice = new QComboBox(this);
        choice->addItems(names);
        choice->setEnabled(n < m_camera_count);
        m_choices.append(choice);
        m_places_form->addRow(QStringLiteral("Vignette ") + QString::number(n + 1), choice);
    }
    // Places beyond the stored count show the first camera, which a combo box selects by itself
    // when items are added to it.
    const int stored_places = settings.get_bandeau_ActiveCams(key);
    for (int n = 0; n < stored_places && n < kPlaces; ++n)
        m_choices.at(n)->setCurrentIndex(settings.get_bandeau_camera_index(key, n));

    // Connected after the boxes are filled, so setting the stored count above does not call
    // getComboIndex().
    connect(m_count, &QComboBox::currentTextChanged, this, &BandeauConfig::getComboIndex);
    m_layout->addLayout(m_options_form);
    m_layout->addLayout(m_places_form);
    m_layout->addWidget(m_buttons);
}

// "3" enables places 0 to 2; text that is not a number counts as 0 and disables them all. A
// disabled place keeps its choice, but accept() passes over it.
void BandeauConfig::getComboIndex(QString text)
{
    const int count = text.toInt();
    for (int n = 0; n < m_choices.size(); ++n)
        m_choices.at(n)->setEnabled(n < count);
}

void BandeauConfig::accept()
{
    debug_log(kLog + QStringLiteral("Validation"));
    // Without a form there is nothing to store and the dialog just ends as accepted.
    if (m_count) {
        const QString key = strip_key();
        Settings settings;
        int enabled = 0;
        for (int n = 0; n < m_choices.size(); ++n) {
            QComboBox *choice = m_choices.at(n);
            // The enabled places are always the first ones, so those written run from 0 to enabled
            // - 1 without a gap.
            if (!choice->isEnabled())
                continue;
            const int index = choice->currentIndex();
            // With an empty camera list the index is -1 and the id is stored empty.
            const QString id =
                index >= 0 && index < m_cameras.size() ? m_cameras.at(index).camera_id : QString();
            settings.set_bandeau_camera(key, n, choice->currentText(), id, index);
            ++enabled;
        }
        settings.set_bandeau_config(key, enabled, m_orientation->currentIndex(),
                                    m_quality->currentIndex(), m_top->isChecked() ? 1 : 0,
                                    m_overlay->isChecked() ? 1 : 0, m_motion->isChecked() ? 1 : 0);
        // Accepting overwrites the strip's stored geometry, even when no choice was changed.
        settings.set_bandeau_geometry(key, -1, -1, -1, -1);
    }
    // Comes last because it leads to done() and so to closed(): a receiver that reads the settings
    // then finds the new values.
    QDialog::accept();
}

void BandeauConfig::closeEvent(QCloseEvent *event)
{
    // For a visible dialog the base class calls reject(), which ends in done(), so closed() is
    // emitted there and again below.
    QDialog::closeEvent(event);
    emit closed();
}

void BandeauConfig::done(int result)
{
    // Both buttons end here. The base class hides the dialog and sets the result first, so a
    // receiver of closed() finds it finished.
    QDialog::done(result);
    emit closed();
}
