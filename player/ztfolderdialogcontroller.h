#pragma once

#include <QObject>
#include <QString>

// Lets the QML home panel open the export-folder chooser; it blocks until the operator closes it.
class ZTFolderDialogController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QString openFolderDialog();
};
