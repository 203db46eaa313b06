#pragma once

#include <QTableView>

// The downloads list: Delete or Backspace removes the current row and keeps a row selected.
class EditTableView : public QTableView
{
    Q_OBJECT

public:
    explicit EditTableView(QWidget *parent = nullptr);

public slots:
    void removeOne();
    void removeAll();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
