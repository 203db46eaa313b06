#include "downloads/exportwithoptionsdialog.h"

#include <QFutureWatcher>
#include <QResizeEvent>

ExportWithOptionsDialog::ExportWithOptionsDialog(QWidget *parent) : QDialog(parent)
{
    setModal(true);
}

ExportWithOptionsDialog::~ExportWithOptionsDialog() = default;

void ExportWithOptionsDialog::setOptionsLoader(OptionsLoader loader)
{
    m_loader = std::move(loader);
}

ExportWithOptionsDialog::ExportChoice ExportWithOptionsDialog::exportChoice() const
{
    return ExportChoice{m_folder, m_options, m_downloads};
}

QString ExportWithOptionsDialog::displayNameFor(const QString &name)
{
    return name;
}

QString ExportWithOptionsDialog::osGroupFor(const SelectedDownload &option)
{
    return option.os;
}

int ExportWithOptionsDialog::ltsNumber(const QString &text)
{
    Q_UNUSED(text);
    return -1;
}

QString ExportWithOptionsDialog::runningOsGroup()
{
    return QStringLiteral("Linux");
}

void ExportWithOptionsDialog::accept()
{
    QDialog::accept();
}

void ExportWithOptionsDialog::onIntegrateOsToggled(bool on)
{
    Q_UNUSED(on);
}

void ExportWithOptionsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
}

void ExportWithOptionsDialog::startLoadingOptions() {}
void ExportWithOptionsDialog::onLoaderFinished() {}
void ExportWithOptionsDialog::buildOptionRows(const QList<SelectedDownload> &list)
{
    Q_UNUSED(list);
}
void ExportWithOptionsDialog::setOptionsAvailable(bool on)
{
    m_optionsAvailable = on;
}
void ExportWithOptionsDialog::onOptionsExpanded(bool expanded)
{
    Q_UNUSED(expanded);
}
void ExportWithOptionsDialog::onStart() {}
void ExportWithOptionsDialog::preselectOsOption() {}
void ExportWithOptionsDialog::collectSelection() {}
void ExportWithOptionsDialog::onFolderAccepted() {}
void ExportWithOptionsDialog::fitOptionsArea() {}
