/*
 * Runs a download row that fetches one address through a shared QNetworkAccessManager and writes
 * it to a file, or that only shows a result. start_downloading_item() sends the request, init()
 * connects the reply, downloadReadyRead() moves its bytes to m_output, and finished() closes the
 * file. There is no success flag: a finished row counts as successful while its retry button is
 * hidden, so the failure paths must show that button. stop() aborts the reply; tryAgain() replaces
 * it and goes through init() again.
 */
#include "downloads/downloaditem_presentation.h"

#include "core/debug_log.h"
#include "core/masking.h"
#include "shell/squeezelabel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QLabel>

#include <cmath>

namespace {

constexpr int kIconSize = 48;

void log(const QString &text)
{
    debug_log(text);
}

} // namespace

// Sends nothing yet: the address stays as text until start_downloading_item().
DownloadItem_Presentation::DownloadItem_Presentation(QNetworkAccessManager *manager,
                                                     const QString &url_text, bool ask_file_name,
                                                     QObject *creator, const QString &path,
                                                     const QString &size_text)
    : Presentation_Interface(nullptr), m_manager(manager), m_url_text(url_text),
      m_ask_file_name(ask_file_name), m_path(path), m_size_text(size_text)
{
    Q_UNUSED(creator);
    common_setup();
    ui.fileNameLabel->setText(path);
    set_flags(false, false, false);
}

// A result row has no manager and no reply. The name is still given to m_output, because open()
// and openRep() take their path from there.
DownloadItem_Presentation::DownloadItem_Presentation(QWidget *window, const QString &name)
    : Presentation_Interface(window), m_path(name)
{
    common_setup();
    ui.fileNameLabel->setText(name);
    set_flags(true, false, false);
    m_output.setFileName(name);
    ui.progressBar->setVisible(false);
    show_button(ui.stopButton, false);
    // A failed download may have written nothing, or not even its folder.
    const QFileInfo file(name);
    show_button(ui.openButton, file.isFile());
    show_button(ui.openRepButton, QFileInfo(file.absolutePath()).isDir());
    ui.fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(kIconSize, kIconSize));
    apply_result_style();
}

// The reply is disconnected first because abort() emits its signals before it returns, and they
// would reach a row that is half destroyed. deleteLater() is needed since a reply otherwise lives
// as long as its network manager.
DownloadItem_Presentation::~DownloadItem_Presentation()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// Shared by both constructors. The button connections are made here and not in init(), which runs
// again at each retry and would double them.
void DownloadItem_Presentation::common_setup()
{
    show_button(ui.tryAgainButton, false);
    show_button(ui.stopButton, false);
    show_button(ui.openButton, false);
    ui.progressBar->setVisible(false);
    show_button(ui.openRepButton, false);
    connect(ui.stopButton, &QPushButton::clicked, this, &DownloadItem_Presentation::stop);
    connect(ui.openButton, &QPushButton::clicked, this, &DownloadItem_Presentation::open);
    connect(ui.openRepButton, &QPushButton::clicked, this, &DownloadItem_Presentation::openRep);
    connect(ui.tryAgainButton, &QPushButton::clicked, this, &DownloadItem_Presentation::tryAgain);
}

void DownloadItem_Presentation::setFinished()
{
    m_finished = true;
    m_started = false;
}

void DownloadItem_Presentation::setStarted()
{
    m_started = true;
    m_finished = false;
}

// Asks isHidden() and not isVisible(): the latter is also false for every button while the window
// itself is hidden, so a failed row would then pass for a successful one.
bool DownloadItem_Presentation::downloadedSuccessfully() const
{
    return m_finished && ui.tryAgainButton->isHidden();
}

void DownloadItem_Presentation::start_downloading_item()
{
    log(QStringLiteral("[INFO] DownloadItem_Presentation :: start downloading item :: from url :: ") +
        mask_secrets(m_url_text));
    setStarted();
    show_button(ui.stopButton, true);
    show_button(ui.openButton, false);
    show_button(ui.openRepButton, false);
    ui.progressBar->setVisible(true);
    m_url = QUrl(m_url_text, QUrl::TolerantMode);
    if (m_manager) {
        m_reply = m_manager->get(QNetworkRequest(m_url));
        init();
    }
}

// Expects m_reply to be set, by the first start or by a retry, and does nothing without it. m_url
// is taken from the reply, and a later retry asks for that address.
void DownloadItem_Presentation::init()
{
    log(QStringLiteral("[INFO] DownloadItem_Presentation::Init"));
    if (!m_reply)
        return;
    set_flags(false, true, false);
    m_url = m_reply->url();
    connect(m_reply, &QIODevice::readyRead, this, &DownloadItem_Presentation::downloadReadyRead);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadItem_Presentation::error);
    connect(m_reply, &QNetworkReply::downloadProgress, this,
            &DownloadItem_Presentation::downloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadItem_Presentation::finished);
    ui.downloadInfoLabel->clear();
    ui.progressBar->setValue(0);
    // With minimum and maximum both 0 the bar shows a busy animation until a total is known.
    ui.progressBar->setMaximum(0);
    ui.progressBar->setMinimum(0);
    m_download_timer.start();
    // A reply that failed before the connections above has already sent its signal, so the two
    // handlers are called by hand.
    if (m_reply->error() != QNetworkReply::NoError) {
        error(m_reply->error());
        finished();
    }
    log(QStringLiteral("[INFO] DownloadItem_Presentation::Init Done"));
}

// Ends the row when the server sent a message in place of the file.
void DownloadItem_Presentation::fail_with(const QString &text)
{
    // Stopping comes before the text: aborting a running reply calls error(), which writes its own
    // message into the same label and would replace this one.
    stop();
    ui.downloadInfoLabel->setVisible(true);
    ui.downloadInfoLabel->setText(QStringLiteral("Download Error - %1").arg(text));
    show_button(ui.tryAgainButton, true);
    m_error = true;
    emit statusChanged();
}

// Runs for each batch of bytes. The content type is checked before the file is touched, so an HTML
// or JSON answer becomes an error text and never reaches the target file.
void DownloadItem_Presentation::downloadReadyRead()
{
    if (!m_reply)
        return;
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    log(QStringLiteral("[INFO] DownloadItem_Presentation :: read data :: ") + type);
    if (type.contains(QLatin1String("html"))) {
        const QString page = QString::fromUtf8(m_reply->readAll());
        log(QStringLiteral("[INFO] DownloadItem_Presentation::contain HTML + ") + page);
        fail_with(page);
        return;
    }
    if (type.contains(QLatin1String("json"))) {
        const QByteArray body = m_reply->readAll();
        log(QStringLiteral("[INFO] DownloadItem_Presentation :: contain JSON :: ") +
            mask_secrets(QString::fromUtf8(body)));
        // A body that does not parse, or that lacks the key, gives an empty code; the row fails
        // all the same.
        const QString code =
            QJsonDocument::fromJson(body).object().value(QStringLiteral("ZTRETURN_CODE")).toString();
        log(QStringLiteral("[INFO] DownloadItem_Presentation :: ZTRETURN_CODE + ") + code);
        fail_with(code);
        return;
    }
    // Done once, at the first data: afterwards the file has a name, which a retry keeps.
    if (!m_path.isEmpty() && !m_output.isOpen() && m_output.fileName().isEmpty()) {
        log(QStringLiteral("[INFO] DownloadItem_Presentation::m_output set filename ") + m_path);
        m_output.setFileName(m_path);
        ui.fileNameLabel->setText(QFileInfo(m_path).fileName());
        emit statusChanged();
    }
    // Without a name the bytes are left unread in the reply.
    if (m_ask_file_name && m_output.fileName().isEmpty())
        return;
    // The file is opened at the first data and stays open, so Truncate empties an older file once
    // and later batches are added behind the first.
    if (!m_output.isOpen()) {
        log(QStringLiteral("DownloadItem_Presentation::m_output not open"));
        log(QStringLiteral("[INFO] DownloadItem_Presentation::m_output WILL open"));
        if (!m_output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            log(QStringLiteral("[ERROR] DownloadItem_Presentation::m_output ERROR opening"));
            ui.downloadInfoLabel->setText(
                QStringLiteral("Error opening save file : %1").arg(m_output.errorString()));
            ui.stopButton->click();
            emit statusChanged();
            return;
        }
        emit statusChanged();
    }
    if (m_output.write(m_reply->readAll()) == -1) {
        ui.downloadInfoLabel->setText(
            QStringLiteral("Erreur à l'enregistrement : %1").arg(m_output.errorString()));
        ui.stopButton->click();
    }
}

// The text is read from the reply before stop() aborts it. The retry button shown here is what
// later keeps finished() from making this row look successful.
void DownloadItem_Presentation::error(QNetworkReply::NetworkError)
{
    log(QStringLiteral("[ERROR] DownloadItem_Presentation::error"));
    ui.downloadInfoLabel->setVisible(true);
    ui.downloadInfoLabel->setText(
        QStringLiteral("Erreur réseau : %1").arg(m_reply ? m_reply->errorString() : QString()));
    show_button(ui.tryAgainButton, true);
    stop();
    m_error = true;
}

// A total of -1 means that the server gave no length, and the bar turns busy. A size given to the
// constructor wins over the network's total and counts units of 1024 bytes: "500" makes a maximum
// of 512000.
void DownloadItem_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    m_bytes_received = bytesReceived;
    if (bytesTotal == -1) {
        ui.progressBar->setValue(0);
        ui.progressBar->setMaximum(0);
    } else {
        const qint64 maximum =
            m_size_text.isEmpty() ? bytesTotal : m_size_text.toLongLong() * 1024;
        // The maximum is set before the value, since QProgressBar ignores a value outside its
        // range.
        ui.progressBar->setMaximum(static_cast<int>(maximum));
        ui.progressBar->setValue(static_cast<int>(bytesReceived));
    }
    updateInfoLabel();
}

// Reached at every end of a reply, after an error or an abort too. It leaves the retry button as
// it is, so the button still tells a failure from a success when statusChanged() goes out.
void DownloadItem_Presentation::finished()
{
    ui.progressBar->setVisible(false);
    show_button(ui.stopButton, false);
    show_button(ui.openButton, true);
    show_button(ui.openRepButton, true);
    m_output.close();
    setFinished();
    log(QStringLiteral("[INFO] DownloadItem_Presentation::finished :: downloadInfoLabel :: ") +
        ui.downloadInfoLabel->text());
    emit statusChanged();
}

// The buttons are set before the abort because abort() can run finished() before it returns, and
// that already announces the row's state. Updates are held back meanwhile so that the four changes
// are painted together.
void DownloadItem_Presentation::stop()
{
    log(QStringLiteral("[INFO] DownloadItem_Presentation::stop"));
    setUpdatesEnabled(false);
    show_button(ui.stopButton, false);
    show_button(ui.openButton, true);
    show_button(ui.openRepButton, true);
    show_button(ui.tryAgainButton, true);
    setUpdatesEnabled(true);
    if (m_reply)
        m_reply->abort();
}

// Asks for the address again with a new reply. A row without a manager changes its buttons and
// sends nothing.
void DownloadItem_Presentation::tryAgain()
{
    log(QStringLiteral("[INFO] DownloadItem_Presentation::tryAgain + ") +
        mask_secrets(m_url.toString()));
    if (!ui.tryAgainButton->isEnabled())
        return;
    show_button(ui.tryAgainButton, false);
    show_button(ui.stopButton, true);
    show_button(ui.openButton, false);
    show_button(ui.openRepButton, false);
    ui.progressBar->setVisible(true);
    if (!m_manager)
        return;
    QNetworkReply *next = m_manager->get(QNetworkRequest(m_url));
    if (m_reply) {
        // Signals of the old reply still to come must not be taken for those of the new one.
        m_reply->disconnect(this);
        m_reply->deleteLater();
    }
    // The file is closed before it is removed. Its name stays in m_output, and the first new data
    // opens it again.
    m_output.close();
    if (!m_output.fileName().isEmpty() && QFile::exists(m_output.fileName()))
        QFile::remove(m_output.fileName());
    m_reply = next;
    init();
    emit statusChanged();
}

// The path is made absolute because a relative one would not give a usable file URL.
void DownloadItem_Presentation::open()
{
    const QString path = QFileInfo(m_output).absoluteFilePath();
    log(QStringLiteral("[INFO] DownloadItem_Presentation::open + ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DownloadItem_Presentation::openRep()
{
    const QString path = QFileInfo(m_output).absoluteFilePath();
    log(QStringLiteral("[INFO] DownloadItem_Presentation::open + ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// The shifts drop the remainder: 1536 gives "1 kB", 1048575 gives "1023 kB" and 1048576 gives "1
// MB".
QString DownloadItem_Presentation::size_text(qint64 bytes) const
{
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(bytes).arg(QStringLiteral("bytes"));
    if (bytes > 1048575)
        return QStringLiteral("%1 %2").arg(bytes >> 20).arg(QStringLiteral("MB"));
    return QStringLiteral("%1 %2").arg(bytes >> 10).arg(QStringLiteral("kB"));
}

// Compares bytes with bytes, so a given size is multiplied by 1024 first. On a successful row, a
// size of "2" with 1024 bytes received reads "1 kB of 2 kB - Arrété"; when both are equal, the
// size of the file on disk is shown instead.
void DownloadItem_Presentation::updateInfoLabel()
{
    const qint64 total =
        m_size_text.isEmpty() ? ui.progressBar->maximum() : m_size_text.toLongLong() * 1024;
    const qint64 got = m_bytes_received;
    const qint64 elapsed = m_download_timer.isValid() ? m_download_timer.elapsed() : 0;
    if (downloadedSuccessfully()) {
        ui.downloadInfoLabel->setText(total == got ? size_text(m_output.size())
                                                   : tr("%1 of %2 - Arrété")
                                                         .arg(size_text(got), size_text(total)));
        return;
    }
    ui.downloadInfoLabel->setText(running_progress_text(got, total, elapsed));
}
