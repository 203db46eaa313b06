/*
 * Builds the widget for one row of the download list and holds the helpers that update it. The
 * constructor runs setupUi first, so the labels, the bar and the buttons exist before a helper
 * touches them. The helpers record the row's state, restyle it for a result, switch buttons on and
 * off, and turn byte counts and elapsed time into the progress line.
 */
#include "downloads/presentation_interface.h"

#include "shell/squeezelabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cmath>

// Set directly on the bar by apply_result_style, where it takes precedence over the matching rules
// in the sheet setupUi gives the row.
const QString Presentation_Interface::kProgressStyle = QStringLiteral(
    "QProgressBar {    border: 1px solid grey; border-radius: 5px; text-align: center;color:white; "
    "font: 14px;background-color: rgba(255,255,255,0.2);padding-top:3px;padding-bottom:3px;}");

void Ui_DownloadItem_Presentation::setupUi(QWidget *row)
{
    if (row->objectName().isEmpty())
        row->setObjectName(QStringLiteral("DownloadItem_Presentation"));
    row->resize(423, 192);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->setMinimumSize(0, 0);
    row->setWindowTitle(QStringLiteral("Form"));
    row->setStyleSheet(QStringLiteral(
        "QWidget{background:#333333;color:white;font:14px \"Public Sans\";}\n"
        "SqueezeLabel{color:white;}\n"
        "QProgressBar{border:1px solid grey;border-radius:5px;text-align:center;color:white;"
        "font:14px;background-color:rgba(255,255,255,0.2);padding-top:3px;padding-bottom:3px;}\n"
        "QProgressBar::chunk{background-color:#282828;}\n"
        "QPushButton{color:white;background:#656565;border-radius:3px;padding:2px 5px;"
        "margin-left:9px;margin-right:9px;margin-bottom:9px;height:22px;}\n"
        "QPushButton:hover{background:#787878;}"));

    // Lays out three parts from left to right: the icon, a column with name, bar and details, and
    // the button column.
    layout = new QHBoxLayout(row);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    fileIcon = new QLabel(QStringLiteral("Ico"), row);
    fileIcon->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    layout->addWidget(fileIcon);

    widget = new QWidget(row);
    auto *middle = new QVBoxLayout(widget);
    middle->setSpacing(6);
    fileNameLabel = new SqueezeLabel(widget);
    fileNameLabel->setText(QStringLiteral("Filename"));
    progressBar = new QProgressBar(widget);
    progressBar->setValue(0);
    downloadInfoLabel = new SqueezeLabel(widget);
    middle->addWidget(fileNameLabel);
    middle->addWidget(progressBar);
    middle->addWidget(downloadInfoLabel);
    layout->addWidget(widget);

    widget1 = new QWidget(row);
    widget1->setStyleSheet(QStringLiteral("QWidget{\n\tbackground:#333333;\n}"));
    auto *right = new QVBoxLayout(widget1);
    // Holds the column at the size its layout asks for. Hidden buttons do not count, so the column
    // shrinks and grows as show_button switches them.
    right->setSizeConstraint(QLayout::SetFixedSize);
    right->setContentsMargins(0, 0, 0, 0);
    right->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    tryAgainButton = new QPushButton(QStringLiteral("Relancer"), widget1);
    tryAgainButton->setEnabled(false);
    stopButton = new QPushButton(QStringLiteral("Stop"), widget1);
    openButton = new QPushButton(QStringLiteral("Ouvrir"), widget1);
    openRepButton = new QPushButton(QStringLiteral("Ouvrir dossier"), widget1);
    right->addWidget(tryAgainButton);
    right->addWidget(stopButton);
    right->addWidget(openButton);
    right->addWidget(openRepButton);
    right->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(widget1, 0, Qt::AlignRight);
}

Presentation_Interface::Presentation_Interface(QWidget *parent) : QWidget(parent)
{
    ui.setupUi(this);
}

Presentation_Interface::~Presentation_Interface() = default;

// Replaces all three flags together, so a caller has to state the complete new state and nothing
// is left over from the previous one.
void Presentation_Interface::set_flags(bool finished, bool started, bool error)
{
    m_finished = finished;
    m_started = started;
    m_error = error;
}

void Presentation_Interface::apply_result_style()
{
    ui.fileNameLabel->setStyleSheet(QStringLiteral("color: white;"));
    ui.downloadInfoLabel->setStyleSheet(QStringLiteral("color: white;"));
    ui.progressBar->setStyleSheet(kProgressStyle);
}

// Changes both properties at once, so a hidden button is also disabled and does not react to a
// click() made from code.
void Presentation_Interface::show_button(QPushButton *button, bool shown)
{
    button->setEnabled(shown);
    button->setVisible(shown);
}

// Works with the average rate since the start, not the current one. With 5,000,000 of 20,000,000
// bytes after 10,000 ms the rate is 500,000 per second, and the remaining 15,000,000 take 30
// seconds.
QString Presentation_Interface::running_progress_text(qint64 got, qint64 total,
                                                      qint64 elapsedMs) const
{
    // No rate and no remaining time until time has passed and bytes have come.
    const double rate =
        elapsedMs > 0 && got > 0 ? double(got) * 1000.0 / double(elapsedMs) : 0.0;
    QString rest;
    // A total of 0 means the size is unknown: the remaining time is left out and "?" stands in for
    // the total.
    if (total != 0 && rate > 0.0) {
        double remaining = double(total - got) / rate;
        QString unit = tr("secondes");
        // Exactly 60 still counts as seconds. Above that there is one division only, so 90 seconds
        // become 1.5 and show as 1 minute, and 7200 show as 120 minutes.
        if (remaining > 60) {
            unit = tr("minutes");
            remaining /= 60;
        }
        double shown = std::floor(remaining);
        // Less than one second would round down to 0, so 1 is shown instead.
        if (shown == 0)
            shown = 1;
        // arg fills the lowest marker still present, so numbering from %4 works here without a %1.
        rest = tr("- %4 %5 restantes").arg(shown).arg(unit);
    }
    return tr("%1 of %2 (%3/sec) %4")
        .arg(size_text(got))
        .arg(total == 0 ? QStringLiteral("?") : size_text(total))
        .arg(size_text(static_cast<qint64>(rate)))
        .arg(rest);
}
