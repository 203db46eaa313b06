/*
 * Hands the folder choice from QML to the dialog, without parent.
 */
#include "player/ztfolderdialogcontroller.h"

#include "player/ztfolderdialog.h"

QString ZTFolderDialogController::openFolderDialog()
{
    return ZTFolderDialog::selectFolderFromDialog();
}
