#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QDialog;

// The global favourite groups: their names and the current one live in the settings store; this
// object creates, removes and selects groups and moves a favourite into another group, then asks
// the page to rebuild itself. GUI thread only.
class GlobalFavoritesManagement : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Called with each dialog just before it runs (lets a test answer it).
    static void set_dialog_observer(std::function<void(QDialog *)> observer);

public slots:
    void create_new_group();
    void remove_current_group();
    void set_selected_group(QString name);
    void set_favorite_to_group(QString favourite, QString group);

signals:
    void refresh();

private slots:
    void add_new_group(QString name);
};
