#pragma once

#include <QLabel>

// A label that shows a text too wide for it shortened in the middle; text() stays whole.
class SqueezeLabel : public QLabel
{
    Q_OBJECT

public:
    explicit SqueezeLabel(QWidget *parent = nullptr);

    // The text as painted at the label's current width.
    QString displayed_text() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
