#pragma once

#include <QWidget>

class QFrame;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

// The picture bubble the day timeline shows above an alarm stem. QML cannot draw outside its
// view, so it is a top-level window of its own, placed in screen coordinates; it never takes
// the focus.
class PreviewPopup : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewPopup(QWidget *parent = nullptr);

    Q_INVOKABLE void showAtGlobal(int x, int y, const QString &imagePath, const QString &text);
    Q_INVOKABLE void showAtGlobal(int x, int y, const QString &imagePath)
    {
        showAtGlobal(x, y, imagePath, QString());
    }
    Q_INVOKABLE void hidePopup();

    QLabel *picture_label() const { return m_picture; }
    QLabel *caption_label() const { return m_caption; }

private:
    QFrame *m_frame = nullptr;
    QLabel *m_picture = nullptr;
    QLabel *m_caption = nullptr;
    QGraphicsOpacityEffect *m_effect = nullptr;
    QPropertyAnimation *m_fade = nullptr;
};
