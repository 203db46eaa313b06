// A page in a process of its own, for the crash cases: started by the road suite with its HOME,
// it queues one source to the recorder given on its command line and runs until it is killed.
//
//   transcode_page_host <ca.pem> <port> <code> <source> <yyyy-MM-dd HH:mm:ss>
#include "core/builtin_ca.h"
#include "transcode/zt_transcode_presentation.h"
#include "transcode/ztfile_presentation_widget.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return 2;
    QFile ca(args.at(1));
    if (!ca.open(QIODevice::ReadOnly))
        return 2;
    builtin_ca::set_test_override(ca.readAll());
    ZT_Transcode_presentation::set_removable_roots_source([] { return QStringList(); });
    ZT_Transcode_presentation page;
    page.ui_comboBox_serveurs->setEditable(true);
    page.ui_comboBox_serveurs->setCurrentText(QStringLiteral("127.0.0.1"));
    page.txt_port->setText(args.at(2));
    page.txt_transmit_code->setText(args.at(3));
    page.insert_into_transmit_list(args.at(4));
    if (page.p_ztfile_presentation_list.isEmpty())
        return 3;
    if (QDateTimeEdit *edit = page.p_ztfile_presentation_list.first()->get_datetime_edit())
        edit->setDateTime(QDateTime::fromString(args.at(5), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    page.pushButton_videoTranscode->click();
    return app.exec();
}
