/*
 * Turns Delete and Backspace into row removal on the model, then selects a neighbouring row; other
 * keys get the normal table handling.
 */
#include "shell/edittableview.h"

#include <QKeyEvent>

EditTableView::EditTableView(QWidget *parent) : QTableView(parent) {}

void EditTableView::keyPressEvent(QKeyEvent *event)
{
    const bool removal = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    if (!removal || !model()) {
        QTableView::keyPressEvent(event);
        return;
    }
    if (selectionModel())
        removeOne();
    event->accept();
}

// The row that moves up is selected: after removing row 2 of 5, the new row 2. Removing the last,
// row 4, falls back to row 3.
void EditTableView::removeOne()
{
    if (!model() || !selectionModel())
        return;
    const int row = currentIndex().row();
    model()->removeRow(row, rootIndex());
    QModelIndex next = model()->index(row, 0, rootIndex());
    if (!next.isValid())
        next = model()->index(row - 1, 0, rootIndex());
    selectionModel()->select(next, QItemSelectionModel::SelectCurrent | QItemSelectionModel::Rows);
}

void EditTableView::removeAll()
{
    if (!model())
        return;
    model()->removeRows(0, model()->rowCount(rootIndex()), rootIndex());
}
