#pragma once

#include <QWidget>

class QAction;
class QLineEdit;
class QWebEngineProfile;
class WebView;

// The small top-level window in which a device page opens a browser window or a dialog. It
// shares the opener's profile and first shows on its page's first geometry request.
class WebPopupWindow : public QWidget
{
    Q_OBJECT

public:
    explicit WebPopupWindow(QWebEngineProfile *profile);
    ~WebPopupWindow() override;

    WebView *view() const { return m_view; }
    QLineEdit *address_line() const { return m_urlLineEdit; }

private slots:
    void handleGeometryChangeRequested(const QRect &newGeometry);

private:
    QLineEdit *m_urlLineEdit;
    QAction *m_favAction;
    WebView *m_view;
};
