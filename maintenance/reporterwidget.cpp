/*
 * Collects a description and an e-mail address for a crash dump, then hands them with the dump
 * path to a DumpSender, or has the dump removed. The constructor builds the widgets first, then
 * connects them, then fills in the dump date. Sending needs both a description and an address; a
 * missing one shows a warning and leaves the form open. Both the sending and the quitting path end
 * in close(), which also deletes the form.
 */
#include "maintenance/reporterwidget.h"

#include "core/dialog_answers.h"
#include "core/http_singleton.h"
#include "maintenance/detaildialog.h"
#include "maintenance/dumpsender.h"
#include "maintenance/ui_reporterwidget.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSysInfo>

namespace {

QString dump_date(const QString &path)
{
    // This is the file's modification time in local time; a file that does not exist gives an
    // empty text.
    return QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

ReporterWidget::ReporterWidget(const QString &name, const QString &path, QWidget *parent)
    : QWidget(parent), ui(new Ui_ReporterWidget)
{
    ui->setupUi(this);
    // The form and its details dialog go once it is closed.
    setAttribute(Qt::WA_DeleteOnClose);
    connect(ui->restartButton, &QPushButton::clicked, this, &ReporterWidget::onSend);
    connect(ui->quitButton, &QPushButton::clicked, this, &ReporterWidget::onQuit);
    connect(ui->detailButton, &QPushButton::clicked, this, &ReporterWidget::showDetails);
    // Connected only after setupUi(), whose setHtml() call changes the text too; connected
    // earlier, that first fill would count as a comment given by the user.
    connect(ui->commentTextEdit, &QTextEdit::textChanged, this, &ReporterWidget::onCommentChanged);
    connect(ui->emailLineEdit, &QLineEdit::textEdited, this, &ReporterWidget::emailAdressChanged);
    dumpName = name;
    dumpPath = path;
    // setupUi() has already put the caption without a date into this label, so the case without a
    // dump has to empty it.
    if (dumpPath.isEmpty())
        ui->crashdateLabel->setText(QString());
    else
        ui->crashdateLabel->setText(tr("Date de génération du fichier dump : ") +
                                    dump_date(dumpPath));
}

ReporterWidget::~ReporterWidget()
{
    // Frees only the struct of pointers; the widgets are children of this form and go with it.
    delete ui;
}

QString ReporterWidget::os_text()
{
    return QStringLiteral("OS ") + QSysInfo::productType() + QLatin1Char('_') +
           QSysInfo::kernelVersion() + QLatin1Char('_') + QSysInfo::currentCpuArchitecture();
}

void ReporterWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

void ReporterWidget::onCommentChanged()
{
    commentGiven = true;
    emit commentChanged(ui->commentTextEdit->toPlainText());
}

void ReporterWidget::onSend()
{
    if (!commentGiven) {
        // On the heap: this widget may go while the box waits for its answer.
        QPointer<QMessageBox> box =
            new QMessageBox(QMessageBox::Warning, tr("Détails non fournis"),
                            tr("Veuillez entrer un descriptif de la cause du plantage avant de "
                               "soumettre le rapport."),
                            QMessageBox::Ok, this);
        dialog_answers::answer_now(box);
        // The QPointer is null if the form took its child box with it during the wait, and
        // deleting null does nothing. No member may be touched after the wait for the same reason.
        delete box;
        return;
    }
    if (ui->emailLineEdit->text().isEmpty()) {
        QPointer<QMessageBox> box =
            new QMessageBox(QMessageBox::Warning, tr("Adresse e-mail non fournis"),
                            tr("Veuillez entrer une adresse e-mail avant de soumettre le rapport."),
                            QMessageBox::Ok, this);
        dialog_answers::answer_now(box);
        delete box;
        return;
    }
    // Created without a parent, because the form is deleted after close() and must not take the
    // sender with it.
    auto *sender = new DumpSender();
    sender->setComment(ui->commentTextEdit->toPlainText());
    sender->setEmail(ui->emailLineEdit->text());
    sender->send(dumpPath);
    close();
}

void ReporterWidget::onQuit()
{
    DumpSender sender;
    sender.remove_dump(dumpPath);
    close();
}

void ReporterWidget::showDetails()
{
    // Built on the first click and then kept as a child; the QPointer turns null if the dialog is
    // destroyed, and the next click builds a new one.
    if (!detailDialog) {
        detailDialog = new DetailDialog(this);
        const Http_singleton *state = Http_singleton::instance();
        QString text = tr("Les informations suivantes seront envoyées:\n\n");
        text += tr("OS : %1\n").arg(os_text());
        text += tr("Nom produit : %1\n").arg(state->get_product_name());
        text += tr("Version : %1\n").arg(state->get_app_version());
        if (!dumpPath.isEmpty())
            text += tr("Date du dump : %1\n").arg(dump_date(dumpPath));
        if (!ui->emailLineEdit->text().isEmpty())
            text += tr("Email: %1\n").arg(ui->emailLineEdit->text());
        if (commentGiven)
            text += tr("Commentaires: %1\n").arg(ui->commentTextEdit->toPlainText());
        detailDialog->setText(text);
    }
    // A visible dialog may be minimized, which showNormal() undoes.
    if (detailDialog->isVisible())
        detailDialog->showNormal();
    else
        detailDialog->show();
}
