/*
 * Turns the signals of one integrity run into a progress bar, a growing column of message labels
 * and one button that serves both to stop and to close. start_check opens the run: it resets the
 * counter and adds the status line that end_check later rewrites, and m_running keeps the window
 * open in between. The file count has to arrive before the first begin_check_file, because the
 * percentage divides by m_total. A stop does not end the run by itself: the wish is recorded and
 * passed on as user_stopped, and the dialog then waits for end_check.
 */
#include "recordings/integritydialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The button's text is also its state: handle_close_or_stop compares it with kStop to choose
// between stopping and closing. The two texts must therefore stay different, and whoever changes
// the button's role must set its text.
const QString kStop = QStringLiteral("Arrêter");
const QString kClose = QStringLiteral("Fermer");
const QString kErrorStyle = QStringLiteral("color: red;");

// Set on the bar itself, so it wins over the QProgressBar rules that the dialog's own style sheet
// brings; final_bar_style replaces it at the end of the run.
const QString kWaitingBarStyle = QStringLiteral(
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center;color:black; "
    "font: 14px; background-color: rgba(255,255,255,0.2); padding-top:3px; padding-bottom:3px; "
    "}QProgressBar::chunk { background-color: gray; width: 20px; }");

QString final_bar_style(const QString &chunk)
{
    return QStringLiteral("QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: "
                          "center; font-weight: bold; font-size: 14px; background-color: "
                          "rgba(255,255,255,0.2);padding-top:3px; padding-bottom:3px; "
                          "}QProgressBar::chunk { background-color: ") +
           chunk + QStringLiteral("; width: 20px; }");
}

} // namespace

IntegrityDialog::IntegrityDialog(const QString &folder_text, const QString &day_text,
                                 QWidget *parent)
    : QDialog(parent), m_folder_text(folder_text), m_day_text(day_text)
{
    // The dialog must be created with new, and no pointer to it may be used after it has been
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
    // CustomizeWindowHint drops the default title bar buttons, so no close button is requested
    // there and the dialog's own button is the regular way out.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowModality(Qt::ApplicationModal);
    // Read once from the palette at construction: lightness 128 gives the light set, 127 the dark
    // one.
    setStyleSheet(style_sheet_for(palette().color(QPalette::Window).lightness() > 127));

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto *title =
        new QLabel(QStringLiteral("Vérification d'intégrité de la journée du ") + m_day_text, this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    layout->addWidget(title);

    auto *folder = new QLabel(QStringLiteral("[") + m_folder_text + QStringLiteral("]"), this);
    folder->setAlignment(Qt::AlignCenter);
    folder->setStyleSheet(QStringLiteral("font: 10px;"));
    layout->addWidget(folder);

    auto *bar_box = new QWidget(this);
    bar_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *bar_layout = new QHBoxLayout(bar_box);
    m_bar = new QProgressBar(bar_box);
    m_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_bar->setMinimumHeight(30);
    m_bar->setValue(0);
    m_bar->setFormat(QStringLiteral("Vérification en attente ..."));
    m_bar->setStyleSheet(kWaitingBarStyle);
    bar_layout->addWidget(m_bar);
    layout->addWidget(bar_box);

    // Messages get a box and a layout of their own, so that messages() can walk the layout without
    // meeting the title, the bar or the button.
    m_message_box = new QWidget(this);
    m_message_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_messages = new QVBoxLayout(m_message_box);
    layout->addWidget(m_message_box);

    m_button = new QPushButton(kClose, this);
    m_button->setStyleSheet(QStringLiteral("padding: 6px 12px; font: 12px;"));
    layout->addWidget(m_button, 0, Qt::AlignCenter);
    connect(m_button, &QPushButton::clicked, this, &IntegrityDialog::handle_close_or_stop);
}

QString IntegrityDialog::style_sheet_for(bool light)
{
    if (light)
        return QStringLiteral(
            "QWidget { background-color: palette(window); color: black; }"
            "QLabel { color: black; }"
            "QPushButton { background-color: #f0f0f0; color: black; border: 1px solid #aaa; "
            "padding: 6px 12px; }"
            "QPushButton:hover { background-color: #e0e0e0; }"
            "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; "
            "font: 14px; background-color: rgba(255,255,255,0.2); color: black; padding-top: "
            "3px; padding-bottom: 3px; }"
            "QProgressBar::chunk { background-color: gray; width: 20px; }");
    return QStringLiteral(
        "QWidget { background-color: #121212; color: #EEEEEE; }"
        "QLabel { color: #EEEEEE; }"
        "QPushButton { background-color: #2E2E2E; color: #FFFFFF; border: 1px solid #444; "
        "padding: 6px 12px; }"
        "QPushButton:hover { background-color: #3E3E3E; }"
        "QProgressBar { border: 1px solid #555; border-radius: 5px; text-align: center; font: "
        "14px; background-color: #1E1E1E; color: white; padding-top: 3px; padding-bottom: 3px; }"
        "QProgressBar::chunk { background-color: #00C853; width: 20px; }");
}

// Items without a widget, such as the spacing that end_check inserts, give a null widget, fail the
// cast and are passed over.
QStringList IntegrityDialog::messages() const
{
    QStringList texts;
    for (int i = 0; i < m_messages->count(); ++i) {
        if (auto *label = qobject_cast<QLabel *>(m_messages->itemAt(i)->widget()))
            texts.append(label->text());
    }
    return texts;
}

// The label belongs to the message box, so the returned pointer stays usable as long as the dialog
// lives; start_check keeps it to rewrite the status text later.
QLabel *IntegrityDialog::add_message(const QString &text, const QString &style)
{
    auto *label = new QLabel(text, m_message_box);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    m_messages->addWidget(label);
    return label;
}

// A running check is stopped with "Arrêter", never hidden by Escape or a close: its verdict
// would reach only the log.
void IntegrityDialog::reject()
{
    if (m_running)
        return;
    QDialog::reject();
}

// An accepted close would delete the dialog through WA_DeleteOnClose; ignoring the event keeps it
// alive to receive end_check.
void IntegrityDialog::closeEvent(QCloseEvent *event)
{
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void IntegrityDialog::start_check()
{
    m_running = true;
    m_done = 0;
    m_bar->setValue(0);
    m_button->setText(kStop);
    m_button->setEnabled(true);
    m_stopped = false;
    m_status = add_message(QStringLiteral("État de la vérification d'intégrité : EN COURS ..."));
}

void IntegrityDialog::is_hash_file_found(bool ok)
{
    if (ok)
        add_message(QStringLiteral("Fichier HASH trouvé : OK"));
    else
        add_message(QStringLiteral("Fichier HASH trouvé : ERREUR"), kErrorStyle);
}

void IntegrityDialog::get_file_count(int count)
{
    m_total = count;
    // With a count of 0 the bar's minimum and maximum are equal, which Qt shows as a busy
    // indicator instead of a percentage.
    m_bar->setMaximum(count);
    add_message(QStringLiteral("Nombre de fichiers à vérifier : ") + QString::number(count));
}

void IntegrityDialog::is_file_count_check(bool ok)
{
    if (ok)
        add_message(QStringLiteral("Intégrité du compte de fichiers : OK"));
    else
        add_message(QStringLiteral("Intégrité du compte de fichiers : ERREUR"), kErrorStyle);
}

void IntegrityDialog::begin_check_file(QString file)
{
    // Files are counted when they begin, not when they end, so the bar is already full while the
    // last file is being hashed.
    ++m_done;
    m_bar->setValue(m_done);
    // Rounded down: file 7 of 40 gives 700 / 40 = 17. The 64-bit product keeps large counts from
    // overflowing, and a total below 1 gives 0 instead of a division by zero.
    const int percent = m_total < 1 ? 0 : int(qint64(m_done) * 100 / m_total);
    m_bar->setFormat(QString::number(percent) + QStringLiteral(" %  [ ") + file +
                     QStringLiteral(" ]"));
}

void IntegrityDialog::end_check_file(QString file, bool ok)
{
    // A good file leaves no trace here, so the column grows only with the failures.
    if (!ok)
        add_message(QStringLiteral("Erreur lors de la vérification du fichier : ") + file,
                    kErrorStyle);
}

void IntegrityDialog::handle_close_or_stop()
{
    if (m_button->text() != kStop) {
        close();
        return;
    }
    m_stopped = true;
    add_message(QStringLiteral("Arrêt de la vérification demandé par l'utilisateur."),
                QStringLiteral("color: orange;"));
    // Disabled until end_check, so a second click cannot send the request again. m_running stays
    // true, and the dialog still cannot be closed while the current file is being finished.
    m_button->setEnabled(false);
    emit user_stopped();
}

void IntegrityDialog::end_check(bool valid)
{
    // Cleared first: from here on Escape and close work again.
    m_running = false;
    // A check that never reported its start still gets a status line.
    if (!m_status)
        m_status = add_message(QString());
    QString chunk;
    QString closing;
    QString closing_style;
    // The stop is tested before the verdict, so a run stopped by the user is shown as interrupted
    // even when valid arrives as true.
    if (m_stopped) {
        m_status->setText(QStringLiteral("État de la vérification : interrompue par l'utilisateur"));
        m_bar->setFormat(QStringLiteral("Vérification arrêtée"));
        chunk = QStringLiteral("grey");
        add_message(QStringLiteral("Vérification interrompue avant la fin."),
                    QStringLiteral("font-weight: bold; color: orange;"));
    } else if (valid) {
        m_status->setText(QStringLiteral("État de la vérification d'intégrité : OK"));
        m_bar->setFormat(QStringLiteral("Intégrité validée"));
        chunk = QStringLiteral("green");
        closing = QStringLiteral("Vérification d'intégrité terminée et validée");
        closing_style = QStringLiteral("font-weight: bold;");
    } else {
        m_status->setText(QStringLiteral("État de la vérification d'intégrité : ERREUR"));
        // Leaves the busy state of an empty count, so that the bar can be drawn filled in red.
        if (m_bar->maximum() == 0)
            m_bar->setMaximum(100);
        m_bar->setValue(100);
        m_bar->setFormat(QStringLiteral("Intégrité non valide"));
        chunk = QStringLiteral("red");
        closing = QStringLiteral("Vérification d'intégrité terminée et non conforme");
        closing_style = QStringLiteral("font-weight: bold;color: red;");
    }
    m_bar->setStyleSheet(final_bar_style(chunk));
    m_messages->addSpacing(20);
    // Empty after a stop, whose last message has already been added above.
    if (!closing.isEmpty()) {
        QLabel *label = add_message(closing, closing_style);
        label->setAlignment(Qt::AlignCenter);
    }
    m_button->setText(kClose);
    m_button->setEnabled(true);
    // Must follow setEnabled, since a disabled button cannot take the focus.
    m_button->setFocus();
}
