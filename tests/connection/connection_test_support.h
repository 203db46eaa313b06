#pragma once

// What the connection suites share: the certificate prompt answered by its button text, and the
// log lines of the process.

#include "core/networkaccessmanager.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace connection_test {

inline QStringList g_log;
inline QtMessageHandler g_previous = nullptr;

inline void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, message);
}

inline void capture_log()
{
    if (!g_previous)
        g_previous = qInstallMessageHandler(capture);
}

inline bool logged(const QString &text)
{
    for (const QString &line : g_log) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// Answers every certificate prompt with the button of that text; counts the prompts.
struct PromptAnswer
{
    QString button;
    int prompts = 0;
    QStringList buttons; // texts of the last prompt's buttons

    void install()
    {
        NetworkAccessManager::set_prompt_observer([this](QMessageBox *box) {
            ++prompts;
            buttons.clear();
            for (QAbstractButton *b : box->buttons())
                buttons.append(b->text());
            const QString wanted = button;
            QPointer<QMessageBox> guarded(box);
            QTimer::singleShot(0, box, [guarded, wanted] {
                if (!guarded)
                    return;
                for (QAbstractButton *b : guarded->buttons()) {
                    if (b->text() == wanted) {
                        b->click();
                        return;
                    }
                }
                guarded->reject();
            });
        });
    }
    static void uninstall() { NetworkAccessManager::set_prompt_observer(nullptr); }
};

} // namespace connection_test
