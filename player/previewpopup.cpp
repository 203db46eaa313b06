/*
 * Shows a small frameless bubble with a picture and a caption, centred above a point given in
 * screen coordinates. The widgets and the fade animation are built once and reused: each call
 * loads a picture from disk, restarts the fade, fits the size and moves the window before showing
 * it. Hiding keeps everything for the next call.
 */
#include "player/previewpopup.h"

#include <QDateTime>
#include <QDebug>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 280;
constexpr int kHeight = 210;
constexpr int kFadeMs = 200;
constexpr int kGapAbovePoint = 20;
} // namespace

// The given parent is not used, so no parent widget deletes the popup; whoever makes it has to.
PreviewPopup::PreviewPopup(QWidget *parent) : QWidget(nullptr)
{
    Q_UNUSED(parent);
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMaximumSize(kWidth, kHeight);
    resize(kWidth, kHeight);

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("popupFrame"));
    m_frame->setGeometry(0, 0, kWidth, kHeight);
    auto *layout = new QVBoxLayout(m_frame);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    m_picture = new QLabel(m_frame);
    m_picture->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_picture->setScaledContents(true);
    // A large picture is scaled down into the bubble, not the bubble grown to the picture.
    m_picture->setMinimumSize(1, 1);
    m_caption = new QLabel(m_frame);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setStyleSheet(QStringLiteral("color: white; font-size: 11px;"));
    layout->addWidget(m_picture);
    layout->addWidget(m_caption);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_frame);

    setStyleSheet(QStringLiteral("#popupFrame { background-color: #2C2C2C; border: 1px solid "
                                 "#D9D9D9; border-radius: 6px; }"));

    // The effect sits on the picture alone, so the frame and the caption appear at once while the
    // picture fades in.
    m_effect = new QGraphicsOpacityEffect(m_picture);
    m_picture->setGraphicsEffect(m_effect);
    m_fade = new QPropertyAnimation(m_effect, "opacity", this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(kFadeMs);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
}

void PreviewPopup::showAtGlobal(int x, int y, const QString &imagePath, const QString &text)
{
    const QPixmap picture(imagePath);
    // The bubble still appears without a picture, and clearing the label keeps the previous one
    // from showing.
    if (picture.isNull()) {
        m_picture->clear();
        qWarning().noquote() << "[PreviewPopup] Image non chargée:" << imagePath;
    } else {
        m_picture->setPixmap(picture);
        // Opacity goes to zero before the window is shown, so the new picture does not flash at
        // full strength. A running animation ignores start(), hence the stop first.
        m_effect->setOpacity(0.0);
        m_fade->stop();
        m_fade->start();
    }
    if (!text.isEmpty()) {
        // "20240131101500" is shown as "2024-01-31 10:15:00"; text in another form is shown as it
        // came.
        const QDateTime when =
            QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmss"));
        m_caption->setText(when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                          : text);
    }
    adjustSize();
    // Uses the size just adjusted: a bubble of 280 by 210 for the point (400, 500) goes to (260,
    // 270), leaving a gap of 20 above the point.
    move(x - width() / 2, y - kGapAbovePoint - height());
    show();
}

void PreviewPopup::hidePopup()
{
    hide();
}
