// The network scanner over 127.0.0.0/24 with one answering device (127.0.0.5:443) and one host
// that stays silent after the handshake (127.0.0.3:443): total sweep time, per-host time of the
// silent hosts (p50, p99), time from the device's answer to its row. Then a page with 1000
// favourites in 20 lists: deleting a list of 200, and an export/import round trip compared entry
// by entry. Binding port 443 needs root.
//
//   bench_scan [--favourites N]
#include "connection/favorismodel.h"
#include "connection/mainconnectionwidget.h"
#include "connection/scan.h"
#include "connection/scanwidget.h"
#include "core/settings.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSslKey>
#include <QSslServer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

QElapsedTimer g_clock; // one clock for the server thread and the GUI thread
// Written in the peers' thread and read in the GUI thread, hence atomic. Zero means that no answer
// has gone out yet, and a later answer overwrites an earlier one.
std::atomic<qint64> g_answered_ns{0};

// Answers a HEAD with "200 OK" and closes (answering), or keeps every connection silent.
class Peer : public QObject
{
public:
    Peer(const QSslCertificate &cert, const QSslKey &key, bool answering) : m_answering(answering)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(cert);
        configuration.setPrivateKey(key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server->setSslConfiguration(configuration);
        // One signal may stand for several waiting connections, so the slot takes them until none
        // is left. Silent peers also run this loop: their sockets get the deleteLater connection
        // but no reader.
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (!m_answering)
                    continue;
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
                    socket->flush();
                    // Stamped after flush and before the close, so the printed answer-to-row time
                    // starts once the reply has been passed on for sending.
                    g_answered_ns = g_clock.nsecsElapsed();
                    socket->disconnectFromHost();
                });
            }
        });
    }
    bool listen(const QString &address) { return m_server->listen(QHostAddress(address), 443); }

private:
    // A child of the Peer, so moveToThread on the Peer takes the server along and its signals are
    // handled in the peers' thread.
    QSslServer *m_server = new QSslServer(this);
    bool m_answering;
};

// Takes the list by value because it sorts it. p is in percent and the index is rounded down: with
// 10 values p 50 gives index 5 and p 99 gives 9 (from 9.9). The min keeps p 100, which would give
// index 10, inside the list.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p / 100.0 * values.size())));
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is constructed, so this must come first. A
    // value already set in the environment wins, which allows a run with real windows.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The option counts only when a value follows it, otherwise 1000 is used. Text that is not a
    // number becomes 0 through toInt.
    const qsizetype at = arguments.indexOf(QStringLiteral("--favourites"));
    const int favourites = at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : 1000;
    g_clock.start();

    QTemporaryDir work;
    // From here on the relative names k.pem, c.pem and external resolve inside the temporary
    // directory, which is removed when main ends.
    QDir::setCurrent(work.path());
    QDir().mkdir(QStringLiteral("external"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), QStringLiteral("k.pem"), QStringLiteral("-out"),
                   QStringLiteral("c.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=device")});
    openssl.waitForFinished(30000);
    QFile cert_file(QStringLiteral("c.pem"));
    QFile key_file(QStringLiteral("k.pem"));
    cert_file.open(QIODevice::ReadOnly);
    key_file.open(QIODevice::ReadOnly);
    const QSslCertificate cert(cert_file.readAll());
    // The algorithm given here has to match the -newkey ec of the openssl call, since QSslKey does
    // not detect it from the PEM text.
    const QSslKey key(key_file.readAll(), QSsl::Ec);

    QThread peers_thread;
    // Created without a parent, because Qt refuses to move an object with a parent to another
    // thread. They are therefore deleted by hand at the end of main.
    auto *device = new Peer(cert, key, true);
    auto *silent = new Peer(cert, key, false);
    device->moveToThread(&peers_thread);
    silent->moveToThread(&peers_thread);
    peers_thread.start();
    bool listening = false;
    // listen has to run in the thread that owns the server. The blocking connection makes it valid
    // to capture listening by reference and to read it right after the call. The silent peer is
    // tried only if the first one is listening.
    QMetaObject::invokeMethod(
        device,
        [&] { listening = device->listen(QStringLiteral("127.0.0.5")) &&
                          silent->listen(QStringLiteral("127.0.0.3")); },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        std::fprintf(stderr, "cannot listen on 127.0.0.3/127.0.0.5 port 443 (root needed)\n");
        return 1;
    }

    ScanWidget panel;
    panel.interfaces()->addItem(QStringLiteral("lo - 127.0.0.1"), QStringLiteral("127.0.0.1"));
    panel.interfaces()->setCurrentIndex(panel.interfaces()->count() - 1);
    qint64 row_ns = 0;
    // Holds the time of the latest inserted row, taken from the same clock as g_answered_ns so
    // that the two can be subtracted.
    QObject::connect(panel.table()->model(), &QAbstractItemModel::rowsInserted, &panel,
                     [&] { row_ns = g_clock.nsecsElapsed(); });
    QList<double> per_host;
    QString host;
    qint64 host_started = 0;
    QTimer poll;
    poll.setInterval(1);
    // A change of current_host ends the previous host's time and starts the next one's, with the 1
    // ms timer as resolution. The first change only sets the start, because host is still empty.
    // Both peers are left out, so the percentiles cover only addresses where this program does not
    // listen.
    QObject::connect(&poll, &QTimer::timeout, &panel, [&] {
        Scan *scan = panel.current_scan();
        if (!scan)
            return;
        const QString now = scan->current_host();
        if (now == host)
            return;
        const qint64 t = g_clock.nsecsElapsed();
        if (!host.isEmpty() && host != QLatin1String("127.0.0.3") && host != QLatin1String("127.0.0.5"))
            per_host.append(double(t - host_started) / 1e6);
        host = now;
        host_started = t;
    });
    QEventLoop loop;
    QObject::connect(panel.scan_button(), &QPushButton::clicked, &loop, [] {});
    QElapsedTimer sweep;
    sweep.start();
    poll.start();
    panel.scan_button()->click();
    // click() above runs directly connected slots before it returns, so the scan is looked up only
    // after it. The connection is made before loop.exec() so that finish can end the loop; the
    // timer below ends it after 120 s otherwise.
    QObject::connect(panel.current_scan(), &Scan::finish, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const double sweep_s = double(sweep.elapsed()) / 1000.0;
    poll.stop();
    std::printf("sweep of 127.0.0.0/24: %.1f s (target < 67), %d found\n", sweep_s,
                panel.table()->rowCount());
    std::printf("  silent host: p50 %.1f ms  p99 %.1f ms (target 250 +/- 15)\n",
                percentile(per_host, 50), percentile(per_host, 99));
    std::printf("  answer to row: %.2f ms (target < 50)\n",
                row_ns && g_answered_ns ? double(row_ns - g_answered_ns) / 1e6 : -1.0);

    // 1000 favourites in 20 lists.
    {
        Settings settings;
        // The loop makes lists 1 to 19; the default list is the twentieth.
        for (int list = 1; list < 20; ++list)
            settings.add_favoris_group(QStringLiteral("Liste %1").arg(list));
        // The address is built from the bytes of i so that each favourite has its own: i = 300
        // gives 10.0.1.44. The number in the URL and the password lets the later comparison tell
        // entries apart.
        for (int i = 0; i < favourites; ++i)
            settings.add_favoris(QStringLiteral("Favori %1").arg(i),
                                 QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256),
                                 QStringLiteral("admin"), QStringLiteral("https://10.0.0.1/index.php?n=%1").arg(i),
                                 QStringLiteral("pw%1").arg(i));
        const QStringList ids = settings.get_favoris_ids();
        // List 1 gets 200, the others share the rest.
        for (int i = 0; i < ids.size(); ++i) {
            // Entries from 200 on are spread over lists 2 to 19: i = 205 gives 205 % 18 = 7 and so
            // list 9.
            const int list = i < 200 ? 1 : 2 + (i % 18);
            settings.add_favoris_to_group(ids.at(i), QStringLiteral("Liste %1").arg(list), -1);
        }
    }
    MainConnectionWidget page(1280, 900);
    page.full_reload();
    // Presses Yes in place of a user, who would otherwise be waited for. The zero timer delays the
    // click until the observer has returned and events are processed again.
    MainConnectionWidget::set_dialog_observer([](QDialog *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Yes)->click(); });
    });
    // The name of the list reaches the slot only through the object name of the clicked button, so
    // this button stands in for the page's own.
    QPushButton delete_button;
    delete_button.setObjectName(QStringLiteral("Liste 1"));
    QObject::connect(&delete_button, &QPushButton::clicked, &page, &MainConnectionWidget::delete_group);
    QElapsedTimer timer;
    timer.start();
    delete_button.click();
    const double delete_ms = double(timer.nsecsElapsed()) / 1e6;
    int in_default = 0;
    {
        Settings settings;
        in_default = settings.count_favoris_in_group(QString());
    }
    std::printf("page: %d favourites in 20 lists\n", favourites);
    std::printf("  deleting a list of 200: %.0f ms (target < 5000), %d now in the default list\n",
                delete_ms, in_default);

    QList<FavorisEntry> before;
    {
        Settings settings;
        for (const QString &id : settings.get_favoris_ids())
            before << settings.get_favoris(id);
    }
    // The timed trip covers three steps: the export, the removal of every favourite and the
    // import. The removal makes sure that what is read back afterwards comes from the file.
    timer.restart();
    const QString file = work.filePath(QStringLiteral("all.ztfav"));
    Settings::export_settings_to_file(file, QString(), QStringLiteral("favoris"), QString());
    {
        Settings settings;
        for (const QString &id : settings.get_favoris_ids())
            settings.remove_favoris(id.section(QLatin1Char('-'), 0, 0), id.section(QLatin1Char('-'), 1));
    }
    Settings::import_settings_from_file(file);
    const double trip_ms = double(timer.nsecsElapsed()) / 1e6;
    QList<FavorisEntry> after;
    {
        Settings settings;
        for (const QString &id : settings.get_favoris_ids())
            after << settings.get_favoris(id);
    }
    int same = 0;
    // Looks up each old entry among all the new ones, so a changed order does not count as a
    // difference. The break counts an old entry once at most. This runs after the time was taken.
    for (const FavorisEntry &entry : before) {
        for (const FavorisEntry &other : after) {
            if (other.id == entry.id && other.name == entry.name && other.url == entry.url &&
                other.login == entry.login && other.password == entry.password) {
                ++same;
                break;
            }
        }
    }
    std::printf("  export + import round trip: %.0f ms (target < 5000), %d of %d entries equal\n",
                trip_ms, same, int(before.size()));
    MainConnectionWidget::set_dialog_observer(nullptr);

    // The peers are deleted in the thread they live in, while its event loop still runs. Only then
    // is the thread told to quit, and wait() is needed because a QThread must not be destroyed
    // while running.
    QMetaObject::invokeMethod(device, [&] { delete device; delete silent; }, Qt::BlockingQueuedConnection);
    peers_thread.quit();
    peers_thread.wait();
    return 0;
}
