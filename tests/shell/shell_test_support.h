#pragma once

// Shared set-up of the shell suites: a private HOME and settings folder, the headless platform
// and what the web engine needs before the application object exists, and a helper that answers
// the next modal dialog.

#include "core/http_singleton.h"
#include "tests/support/test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <unistd.h>

namespace shell_test {

// Runs before main(): QTEST_MAIN then builds the application with these settings.
struct Environment
{
    Environment()
    {
        const QString home = kestrova_test::isolate_home();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-logging");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QDir().mkpath(home + QStringLiteral("/ext/external"));
        Http_singleton::instance()->set_external_path(home + QStringLiteral("/ext/"));
    }
};

// Waits (bounded) for a modal dialog, hands it to answer, which closes it. Returns at once; the
// dialog is answered from the event loop while the code under test runs it.
inline void answer_next_dialog(std::function<void(QWidget *)> answer, int timeoutMs = 10000)
{
    auto *timer = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, answer, timeoutMs]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal || clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            if (modal)
                answer(modal);
        }
    });
    timer->start(20);
}

// Clicks the message-box button with this text; records the box's texts first.
struct BoxAnswer
{
    QString title;
    QString text;
    QString informativeText;
    QStringList buttons;
    bool seen = false;
};

inline void click_box_button(const QString &buttonText, BoxAnswer *record, int timeoutMs = 10000)
{
    answer_next_dialog(
        [buttonText, record](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) {
                modal->close();
                return;
            }
            if (record) {
                record->seen = true;
                record->title = box->windowTitle();
                record->text = box->text();
                record->informativeText = box->informativeText();
                for (QAbstractButton *button : box->buttons())
                    record->buttons << button->text();
            }
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == buttonText) {
                    button->click();
                    return;
                }
            }
            box->reject();
        },
        timeoutMs);
}

} // namespace shell_test
