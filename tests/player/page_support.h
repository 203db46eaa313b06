#pragma once

// The player page under test: log capture that fails a suite on any QML fault line, items of
// the views found by object name, and pointer events on the views.

#include "player/centralwidget_zavevari.h"
#include "player/zt_player_qmlpresentation.h"
#include "player/ztfolderdialog.h"
#include "tests/recordings/playback_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTimer>
#include <QVariant>

#include <functional>

namespace page_test {

// A line the page or the engine writes for a QML fault.
inline bool is_qml_fault(const QString &line)
{
    return line.contains(QLatin1String("[QML] Error loading")) ||
           line.contains(QLatin1String("[QML][warning]")) || line.contains(QLatin1String(".qml:"));
}

inline QStringList qml_faults()
{
    QMutexLocker locker(&playback_test::log_mutex());
    QStringList faults;
    for (const QString &line : playback_test::log_lines())
        if (is_qml_fault(line))
            faults.append(line);
    return faults;
}

inline void set_up_page_suite()
{
    qputenv("QT_QUICK_BACKEND", "software");
    playback_test::set_up_suite();
}

// The container the main window builds for the player tab.
struct PlayerTab
{
    Centralwidget_zavevari *tab = nullptr;
    ZT_Player_qmlpresentation *page = nullptr;

    PlayerTab()
    {
        tab = new Centralwidget_zavevari();
        auto *layout = new QHBoxLayout(tab);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ZT_Player_qmlpresentation();
        layout->addWidget(page);
        tab->m_qml_page = page;
    }
    ~PlayerTab() { delete tab; }
    PlayerTab(const PlayerTab &) = delete;
    PlayerTab &operator=(const PlayerTab &) = delete;
};

// Searches the visual tree as well: a Repeater's items are visual children only.
inline QQuickItem *find_item(QQuickItem *from, const QString &name)
{
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *found = find_item(child, name))
            return found;
    return from->findChild<QQuickItem *>(name);
}

inline QQuickItem *item(QQuickWidget *view, const QString &name)
{
    return view ? find_item(view->rootObject(), name) : nullptr;
}

inline QPoint centre_in_view(QQuickItem *it)
{
    return it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint();
}

inline void click(QQuickWidget *view, QQuickItem *it, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(view, button, Qt::NoModifier, centre_in_view(it));
}

inline QVariant prop(QQuickWidget *view, const QString &name, const char *property)
{
    QQuickItem *it = item(view, name);
    return it ? it->property(property) : QVariant();
}

// Acts once on the folder dialog as soon as one is up.
inline void when_folder_dialog_shows(QObject *context, std::function<void(QFileDialog *)> act)
{
    auto *poll = new QTimer(context);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, context, [poll, act]() {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<ZTFolderDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            poll->stop();
            poll->deleteLater();
            act(dialog);
            return;
        }
    });
    poll->start();
}

inline void choose_folder(QFileDialog *dialog, const QString &path)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    edit->setText(path);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open)->click();
}

} // namespace page_test
