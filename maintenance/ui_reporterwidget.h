/*
 * Builds the widgets of the crash report form and sets their texts. setupUi() creates the widgets
 * from top to bottom and puts them into nested layouts, then calls retranslateUi() for the visible
 * texts. Keeping the texts apart lets the form set them again when the language changes, without
 * rebuilding anything. The form's code reaches the widgets through the public pointers.
 */
#pragma once

// The crash report form, laid out in code the way the form designer would.
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

// Holds plain pointers and owns nothing: the widgets are children of the form passed to setupUi(),
// and Qt deletes them with it. The pointers are null until setupUi() has run, so no other method
// may be called before it.
class Ui_ReporterWidget
{
public:
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *mainWidgetTopLabel = nullptr;
    QLabel *crashdateLabel = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *emailLineEdit = nullptr;
    QPushButton *detailButton = nullptr;
    QLabel *descritpionLabel = nullptr;
    QTextEdit *commentTextEdit = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QPushButton *restartButton = nullptr;
    QPushButton *quitButton = nullptr;

    // Meant to run once per form, since a second call would create a second set of widgets.
    void setupUi(QWidget *ReporterWidget)
    {
        // A name the caller has already given to the form is kept.
        if (ReporterWidget->objectName().isEmpty())
            ReporterWidget->setObjectName("ReporterWidget");
        ReporterWidget->resize(422, 510);
        // Set on the form, the style sheet also reaches its child widgets.
        ReporterWidget->setStyleSheet(QString::fromUtf8("font-family : 'Public Sans'"));
        // Constructing the layout with the form as its parent installs it as the form's layout.
        verticalLayout = new QVBoxLayout(ReporterWidget);
        verticalLayout->setSpacing(6);
        verticalLayout->setContentsMargins(11, 11, 11, 11);
        verticalLayout->setObjectName("verticalLayout");

        mainWidgetTopLabel = new QLabel(ReporterWidget);
        mainWidgetTopLabel->setObjectName("mainWidgetTopLabel");
        QFont titleFont;
        titleFont.setFamilies({QString::fromUtf8("Public Sans")});
        titleFont.setPointSize(20);
        mainWidgetTopLabel->setFont(titleFont);
        mainWidgetTopLabel->setScaledContents(false);
        verticalLayout->addWidget(mainWidgetTopLabel);

        crashdateLabel = new QLabel(ReporterWidget);
        crashdateLabel->setObjectName("crashdateLabel");
        verticalLayout->addWidget(crashdateLabel);

        // Created without a parent; addLayout() below hands the row to the vertical layout, which
        // then owns it.
        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setSpacing(6);
        horizontalLayout_2->setObjectName("horizontalLayout_2");
        label_3 = new QLabel(ReporterWidget);
        label_3->setObjectName("label_3");
        horizontalLayout_2->addWidget(label_3);
        emailLineEdit = new QLineEdit(ReporterWidget);
        emailLineEdit->setObjectName("emailLineEdit");
        horizontalLayout_2->addWidget(emailLineEdit);
        verticalLayout->addLayout(horizontalLayout_2);

        detailButton = new QPushButton(ReporterWidget);
        detailButton->setObjectName("detailButton");
        verticalLayout->addWidget(detailButton);

        descritpionLabel = new QLabel(ReporterWidget);
        descritpionLabel->setObjectName("descritpionLabel");
        QFont labelFont;
        labelFont.setFamilies({QString::fromUtf8("Public Sans")});
        labelFont.setWeight(QFont::Normal);
        descritpionLabel->setFont(labelFont);
        verticalLayout->addWidget(descritpionLabel);

        commentTextEdit = new QTextEdit(ReporterWidget);
        commentTextEdit->setObjectName("commentTextEdit");
        // In overwrite mode typed characters replace those after the cursor instead of pushing
        // them along.
        commentTextEdit->setOverwriteMode(true);
        verticalLayout->addWidget(commentTextEdit);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setSpacing(6);
        horizontalLayout->setObjectName("horizontalLayout");
        // The spacer takes the spare width of the row and so pushes both buttons to the right. It
        // is no widget: the layout owns it.
        horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer);
        restartButton = new QPushButton(ReporterWidget);
        restartButton->setObjectName("restartButton");
        restartButton->setEnabled(true);
        horizontalLayout->addWidget(restartButton);
        quitButton = new QPushButton(ReporterWidget);
        quitButton->setObjectName("quitButton");
        horizontalLayout->addWidget(quitButton);
        verticalLayout->addLayout(horizontalLayout);

        // Has to come after all the widgets are created, because it uses their pointers without
        // checking them.
        retranslateUi(ReporterWidget);
        // Looks for slots of the form named on_<object name>_<signal>, so it depends on the object
        // names set above. The form's own handlers do not follow that pattern and are connected
        // explicitly in its constructor.
        QMetaObject::connectSlotsByName(ReporterWidget);
    }

    // Sets only texts and leaves the widgets and layouts as they are; it needs the pointers that
    // setupUi() fills.
    void retranslateUi(QWidget *ReporterWidget)
    {
        ReporterWidget->setWindowTitle(tr("Rapport de plantage"));
        mainWidgetTopLabel->setText(tr("Envoi d'un rapport"));
        crashdateLabel->setText(tr("Date de génération du fichier dump : "));
        label_3->setText(tr("Email:"));
        emailLineEdit->setPlaceholderText(tr("Entrez votre adresse email"));
        detailButton->setText(tr("Détails"));
        descritpionLabel->setText(tr("Description"));
        // The markup holds a single empty paragraph, which sets the font and 13 pt size without
        // adding visible text, so the placeholder set below can show.
        commentTextEdit->setHtml(tr(
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
            "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n<html><head><meta name=\"qrichtext\" "
            "content=\"1\" /><style type=\"text/css\">\np, li { white-space: pre-wrap; }\n"
            "</style></head><body style=\" font-family:'Public Sans'; font-size:13pt; "
            "font-weight:400; font-style:normal;\">\n<p style=\"-qt-paragraph-type:empty; "
            "margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
            "-qt-block-indent:0; text-indent:0px;\"><br /></p></body></html>"));
        commentTextEdit->setPlaceholderText(tr(
            "Merci de décrire le plus précisément possible les actions. Afin de pouvoir au mieux "
            "effectuer un correctif, veuillez mettre le plus de détails possible dans votre "
            "descriptif. Si vous ne souhaitez pas envoyer le rapport et le supprimer, vous pouvez "
            "cliquer sur \"Quitter\"."));
        restartButton->setText(tr("Envoyer"));
        quitButton->setText(tr("Quitter"));
    }

private:
    // This class is no QObject and has no tr() of its own. The context must stay "ReporterWidget",
    // the name translations of these texts are looked up under; another one would leave the French
    // source texts on screen.
    static QString tr(const char *text)
    {
        return QCoreApplication::translate("ReporterWidget", text);
    }
};

namespace Ui {
// Adds nothing to the base and only offers the same class under the name Ui::ReporterWidget.
class ReporterWidget : public Ui_ReporterWidget
{
};
} // namespace Ui
