/*
 * A resizable window that shows a text unformatted above a Close button.
 */
#include "maintenance/detaildialog.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

DetailDialog::DetailDialog(QWidget *parent) : QDialog(parent)
{
    resize(640, 480);
    auto *layout = new QVBoxLayout(this);
    textBrowser = new QTextBrowser(this);
    layout->addWidget(textBrowser);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Close has the reject role, so a click on it arrives here and not through accepted.
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DetailDialog::setText(const QString &text)
{
    // Set as plain text, so markup in it is displayed literally.
    textBrowser->setPlainText(text);
}

QString DetailDialog::text() const
{
    return textBrowser->toPlainText();
}
