/*
 * Builds a window around one view and one page on the given profile, and lets the page's title,
 * address, icon, geometry and close requests drive it.
 */
#include "shell/webpopupwindow.h"

#include "shell/webpage.h"
#include "shell/webview.h"

#include <QAction>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWindow>

WebPopupWindow::WebPopupWindow(QWebEngineProfile *profile)
    : QWidget(nullptr), m_urlLineEdit(new QLineEdit(this)), m_favAction(new QAction(this)),
      m_view(new WebView(false, QString(), this, false))
{
    // The window has no parent, so closing it, also at the page's own request, is what frees it.
    setAttribute(Qt::WA_DeleteOnClose);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_urlLineEdit);
    layout->addWidget(m_view);

    m_view->set_profile(profile);
    auto *page = new WebPage(profile, m_view);
    m_view->setPage(page);
    m_view->setFocus(Qt::OtherFocusReason);
    m_urlLineEdit->setReadOnly(true);
    m_urlLineEdit->addAction(m_favAction, QLineEdit::LeadingPosition);

    connect(m_view, &WebView::titleChanged, this, &QWidget::setWindowTitle);
    connect(m_view, &WebView::urlChanged, this,
            [this](const QUrl &url) { m_urlLineEdit->setText(url.toDisplayString()); });
    connect(m_view, &WebView::favIconChanged, m_favAction, &QAction::setIcon);
    connect(page, &QWebEnginePage::geometryChangeRequested, this,
            &WebPopupWindow::handleGeometryChangeRequested);
    connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
}

WebPopupWindow::~WebPopupWindow()
{
    // The page still reports its URL while it goes: the address line must outlive it.
    delete m_view;
    m_view = nullptr;
}

void WebPopupWindow::handleGeometryChangeRequested(const QRect &newGeometry)
{
    // The requested rectangle includes the frame, while setGeometry takes the inner area: a width
    // of 400 with side margins of 8 leaves 384. Without a native window the margins are unknown,
    // and the geometry stays as it is.
    if (QWindow *handle = windowHandle())
        setGeometry(newGeometry.marginsRemoved(handle->frameMargins()));
    show();
    m_view->setFocus(Qt::OtherFocusReason);
}
