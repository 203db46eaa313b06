#pragma once

// The application store as the updater tests play it: the TLS fixture under a test authority,
// the store URL pointed at it, and the answers of the dialogs and the desktop written by the test.
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "maintenance/downloadbinary.h"
#include "maintenance/update_hooks.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>

namespace update_test {

// A logged line without the quotes the debug channel puts around a text.
inline QString unquoted(const QString &line)
{
    if (line.size() >= 2 && line.startsWith(QLatin1Char('"')) && line.endsWith(QLatin1Char('"')))
        return line.mid(1, line.size() - 2);
    return line;
}

inline QString folder_name()
{
    return DownloadBinary::appFolderName(Http_singleton::instance()->get_product_name());
}

// "/ztapps/<folder>/" and the index of a track and channel under it.
inline QString listing_path()
{
    return QStringLiteral("/ztapps/") + folder_name() + QLatin1Char('/');
}
inline QString index_path(const QString &track, const QString &channel)
{
    return listing_path() + track + QLatin1Char('/') + channel + QStringLiteral("/index.json");
}

inline QByteArray sha256_hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// One package entry of an index.
inline QJsonObject package(const QString &name, const QString &url, const QString &sha256 = {},
                           const QString &arch = QStringLiteral("Linux/64"), qint64 size = 0)
{
    QJsonObject object{{"name", name}, {"url", url}, {"arch", arch}};
    if (!sha256.isEmpty())
        object.insert("sha256", sha256);
    if (size > 0)
        object.insert("size", size);
    return object;
}

inline QByteArray index_of(const QList<QJsonObject> &packages)
{
    QJsonArray array;
    for (const QJsonObject &p : packages)
        array.append(p);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Runs a program of the system with bytes on its input and returns its first word of output.
inline QByteArray tool_digest(const QString &program, const QStringList &arguments,
                              const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(10000);
    const QByteArray out = process.readAllStandardOutput().trimmed();
    // "SHA2-256(stdin)= <hex>" or "<hex>  -"
    const qsizetype equals = out.lastIndexOf("= ");
    if (equals >= 0)
        return out.mid(equals + 2).trimmed();
    return out.split(' ').value(0);
}

// The store over TLS; the test authority is the built-in one while the store lives.
class Store
{
public:
    Store()
    {
        m_ca = CertFactory::makeCa(QStringLiteral("Update Test CA"));
        m_server.setTlsCertificate(CertFactory::makeServer(m_ca));
        builtin_ca::set_test_override(m_ca.certPem);
        m_listening = m_server.listen(true);
        Http_singleton::set_test_app_store_url(m_server.baseUrl() + QStringLiteral("/ztapps/"));
    }
    ~Store()
    {
        Http_singleton::set_test_app_store_url(QString());
        builtin_ca::set_test_override(QByteArray());
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    bool listening() const { return m_listening; }
    TestHttpServer &server() { return m_server; }
    QString url(const QString &path) const { return m_server.url(path).toString(); }

    // A listing with the track folders as links.
    void listing(const QStringList &folders)
    {
        QByteArray html = "<html><body>";
        for (const QString &folder : folders)
            html += "<a href=\"" + folder.toUtf8() + "/\">" + folder.toUtf8() + "/</a>\n";
        m_server.route(listing_path(), TestReply::text(html + "</body></html>", 200, "text/html"));
    }

private:
    TestCert m_ca;
    TestHttpServer m_server;
    bool m_listening = false;
};

// The operator and the desktop as a test scripts them; put back on destruction.
struct Operator
{
    int answer = QMessageBox::No;
    QString saveTo;         // empty: the save dialog is cancelled
    bool desktopOpens = true;
    int questions = 0;
    QString questionText, informative, details, title;
    QStringList opened;

    Operator()
    {
        UpdateHooks &hooks = update_hooks();
        hooks.ask = [this](QMessageBox &box) {
            ++questions;
            title = box.windowTitle();
            questionText = box.text();
            informative = box.informativeText();
            details = box.detailedText();
            return answer;
        };
        hooks.save_file = [this](QWidget *, const QString &, const QString &, const QString &) {
            return saveTo;
        };
        hooks.open_url = [this](const QUrl &url) {
            opened << url.toLocalFile();
            return desktopOpens;
        };
    }
    ~Operator() { update_hooks() = UpdateHooks(); }
    Operator(const Operator &) = delete;
    Operator &operator=(const Operator &) = delete;
};

} // namespace update_test
