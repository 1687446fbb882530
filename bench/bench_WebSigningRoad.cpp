// The web signing road for many documents against the local stand-in guest API, from Sign to
// the completed status, beside what the road cannot avoid: the same digests signed with bare
// C_SignInit/C_Sign calls on the same key, plus the two HTTPS round trips (the digests
// fetched, the signatures posted, with the same payloads) to the same server through a plain
// QNetworkAccessManager. The server runs on its own thread, so the timed thread does only the
// client's work; both sides wait on the event loop. Every round checks that the posted
// signatures verify.
//
//     bench_WebSigningRoad [documents=1000] [rounds=5]

#include "BarePkcs11.h"
#include "BenchRounds.h"
#include "Bundle.h"
#include "Configuration.h"
#include "GuestApiStandIn.h"
#include "QMButton.h"
#include "QuillmarkDSCSignerTool.h"
#include "StatusURLRecorder.h"
#include "TemporaryToken.h"
#include "TestPki.h"
#include "USBCertificatesListViewController.h"
#include "USBSigningManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const QString kCompletedStatus = QStringLiteral("quillmark://usbSigner?status=completed");

[[noreturn]] void fail(const QString& why) {
    QTextStream(stderr) << "bench_WebSigningRoad: " << why << Qt::endl;
    std::exit(1);
}

// Long enough for a slow token on a busy machine; a road that has not completed by then has
// stopped (an alert, a lost reply) and fails the bench.
int timeoutMs(int documents) {
    return 120000 + 50 * documents;
}

// The stand-in guest API, made, served and destroyed on a thread of its own. Everything that
// touches it goes through onServer(), which runs on that thread and waits for the result.
class StandInThread {
public:
    StandInThread(const qmtest::TestPki& pki, int documents) {
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
        bool listening = false;
        onServer([&](qmtest::GuestApiStandIn*) {
            m_api = std::make_unique<qmtest::GuestApiStandIn>(pki);
            listening = m_api->listen();
            m_api->setGeneratedDocuments(documents);
            m_baseURL = m_api->baseURL();
            m_gethashURL = m_api->server().url(m_api->gethashPath());
            m_signhashURL = m_api->server().url(m_api->signhashPath());
            m_caPath = m_api->server().caCertificatePath();
        });
        if (!listening) {
            fail(QStringLiteral("the stand-in cannot listen on 127.0.0.1"));
        }
    }
    ~StandInThread() {
        onServer([this](qmtest::GuestApiStandIn*) { m_api.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    StandInThread(const StandInThread&) = delete;
    StandInThread& operator=(const StandInThread&) = delete;

    template <typename Work> void onServer(Work work) {
        QMetaObject::invokeMethod(
            m_context, [this, &work] { work(m_api.get()); }, Qt::BlockingQueuedConnection);
    }

    QString baseURL() const { return m_baseURL; }
    QString gethashURL() const { return m_gethashURL; }
    QString signhashURL() const { return m_signhashURL; }
    QString caPath() const { return m_caPath; }

    qsizetype postCount() {
        qsizetype count = 0;
        onServer([&](qmtest::GuestApiStandIn* api) { count = api->signHashPosts().size(); });
        return count;
    }

    // Fails the bench unless exactly one post arrived since there were postsBefore, and every
    // served document in it carries a valid signature.
    void checkOnePostSince(qsizetype postsBefore, const char* contender) {
        QString problem;
        onServer([&](qmtest::GuestApiStandIn* api) {
            const auto posts = api->signHashPosts();
            problem =
                posts.size() != postsBefore + 1
                    ? QStringLiteral("%1 posts instead of one").arg(posts.size() - postsBefore)
                    : api->verify(posts.last());
        });
        if (!problem.isEmpty()) {
            fail(QStringLiteral("%1: %2").arg(QLatin1String(contender), problem));
        }
    }

    // The last gethash request's target and signhash request's body, as received.
    std::pair<QByteArray, QByteArray> lastPayloads() {
        std::pair<QByteArray, QByteArray> payloads;
        onServer([&](qmtest::GuestApiStandIn* api) {
            payloads.first = api->getHashRequests().last().target;
            payloads.second = api->signHashPosts().last().request.body;
        });
        return payloads;
    }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
    std::unique_ptr<qmtest::GuestApiStandIn> m_api;
    QString m_baseURL;
    QString m_gethashURL;
    QString m_signhashURL;
    QString m_caPath;
};

// Runs the event loop until reply finishes (or the guard ends it), and gives its body.
QByteArray awaitReply(QNetworkReply* reply, int guardMs) {
    std::unique_ptr<QNetworkReply> owned(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(guardMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        loop.exec();
    }
    if (!reply->isFinished()) {
        fail(QStringLiteral("no reply from %1 in time").arg(reply->url().path()));
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("%1: %2").arg(reply->url().path(), reply->errorString()));
    }
    return reply->readAll();
}

// The anchor's side: a session of its own on the same token and key, as bare as it gets.
class BareSigner {
public:
    BareSigner()
        : m_p11(qmtest::TemporaryToken::modulePath().toStdString()) {
        CK_ULONG count = 0;
        bench::ck("C_GetSlotList", m_p11->C_GetSlotList(CK_TRUE, nullptr, &count));
        std::vector<CK_SLOT_ID> slotIds(count);
        bench::ck("C_GetSlotList", m_p11->C_GetSlotList(CK_TRUE, slotIds.data(), &count));
        for (CK_ULONG i = 0; i < count && !m_slot; ++i) {
            CK_TOKEN_INFO info{};
            if (m_p11->C_GetTokenInfo(slotIds[i], &info) == CKR_OK &&
                (info.flags & CKF_TOKEN_INITIALIZED)) {
                m_slot = slotIds[i];
            }
        }
        if (!m_slot) {
            fail(QStringLiteral("no initialised token for the bare signer"));
        }
    }

    // Opens the session and logs in (the login is the token's, so the kit may have done it).
    void open() {
        bench::ck("C_OpenSession",
                  m_p11->C_OpenSession(*m_slot, CKF_SERIAL_SESSION, nullptr, nullptr, &m_session));
        std::string pin = qmtest::TemporaryToken::kUserPin;
        const CK_RV rv =
            m_p11->C_Login(m_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                           CK_ULONG(pin.size()));
        if (rv != CKR_USER_ALREADY_LOGGED_IN) {
            bench::ck("C_Login", rv);
        }
        const auto keys = bench::findAll(m_p11, m_session, CKO_PRIVATE_KEY);
        if (keys.size() != 1) {
            fail(QStringLiteral("expected one private key, found %1").arg(keys.size()));
        }
        m_key = keys.front();
    }
    // Closing the last session ends the login without a C_Logout that would log the kit out.
    void close() { m_p11->C_CloseSession(m_session); }

    QByteArray sign(const QByteArray& digest) const {
        const bench::Bytes signature = bench::signSha256Digest(
            m_p11, m_session, m_key, reinterpret_cast<const unsigned char*>(digest.constData()),
            size_t(digest.size()));
        return QByteArray(reinterpret_cast<const char*>(signature.data()),
                          qsizetype(signature.size()));
    }

private:
    bench::BareModule m_p11;
    std::optional<CK_SLOT_ID> m_slot;
    CK_SESSION_HANDLE m_session = 0;
    CK_OBJECT_HANDLE m_key = 0;
};

USBCertificateItem logIn(USBSigningManager& manager) {
    QList<QMap<QString, QString>> listed;
    try {
        listed = manager.loginAndListCertificates(qmtest::TemporaryToken::modulePath(),
                                                  qmtest::TemporaryToken::kUserPin);
    } catch (const std::exception& error) {
        fail(QString::fromUtf8(error.what()));
    }
    if (listed.isEmpty()) {
        fail(QStringLiteral("no usable certificate listed"));
    }
    return {listed.first().value("name"), listed.first().value("detail"),
            listed.first().value("chainHexString")};
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int documents = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : bench::InterleavedRounds::kMinimumRounds;
    if (documents < 1) {
        fail(QStringLiteral("usage: bench_WebSigningRoad [documents=1000] [rounds=5]"));
    }
    Bundle::setMainBundlePath(QM_BENCH_BUNDLE_DIR);

    const qmtest::TestPki& pki = qmtest::TestPki::shared();
    qmtest::TemporaryToken token;
    if (!token.isValid() || !token.importIdentity(pki.signerDigitalSignature(), "\x01")) {
        fail(token.errorText());
    }
    StandInThread server(pki, documents);
    Configuration::setOverride(QStringLiteral("ExtraTrustedCAFile"), server.caPath());
    Configuration::setOverride(QStringLiteral("ServiceRegionalDomains"),
                               QStringList{QStringLiteral("127.0.0.1")});
    StatusURLRecorder status;

    // The application's token manager lives across the rounds, as the module list's does; its
    // first login also loads the module that the bare signer uses.
    const auto manager = std::make_shared<USBSigningManager>();
    const USBCertificateItem item = logIn(*manager);
    const QByteArray chainHex = item.chainHexString.toLatin1();
    BareSigner bare;

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    {
        QFile ca(server.caPath());
        if (!ca.open(QIODevice::ReadOnly)) {
            fail(ca.errorString());
        }
        tls.addCaCertificates(QSslCertificate::fromData(ca.readAll()));
    }
    const auto request = [&tls](const QString& url) {
        QNetworkRequest r{QUrl(url)};
        r.setSslConfiguration(tls);
        r.setRawHeader("stateless_auth", qmtest::GuestApiStandIn::kStatelessAuth);
        return r;
    };

    // Fetch the digests, sign each, post the signatures: what any client of this API does,
    // with nothing of the application's own. A fresh connection each time, as the road's
    // screen has its own session.
    const auto anchorOnce = [&] {
        bare.open();
        const qsizetype postsBefore = server.postCount();
        double ms = 0;
        QElapsedTimer timer;
        timer.start();
        {
            // Torn down after the reading, as the road's session goes with its screen.
            QNetworkAccessManager network;
            const QByteArray reply =
                awaitReply(network.get(request(server.gethashURL() + "?chain=" + chainHex)),
                           timeoutMs(documents));
            const QJsonObject digests =
                QJsonDocument::fromJson(reply).object().value("documents").toObject();
            if (digests.size() != documents) {
                fail(QStringLiteral("gethash served %1 documents").arg(digests.size()));
            }
            QJsonObject signatures;
            for (auto it = digests.constBegin(); it != digests.constEnd(); ++it) {
                signatures.insert(
                    it.key(),
                    QString::fromLatin1(
                        bare.sign(QByteArray::fromBase64(it->toString().toLatin1())).toBase64()));
            }
            QNetworkRequest post = request(server.signhashURL());
            post.setRawHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
            const QByteArray body =
                "chain=" + chainHex + "&documents=" +
                QUrl::toPercentEncoding(
                    QString::fromUtf8(QJsonDocument(signatures).toJson(QJsonDocument::Compact)),
                    "/?");
            const QByteArray answer = awaitReply(network.post(post, body), timeoutMs(documents));
            if (QJsonDocument::fromJson(answer).object().value("status") != "success") {
                fail(QStringLiteral("signhash refused: ") + QString::fromUtf8(answer));
            }
            ms = double(timer.nsecsElapsed()) / 1e6;
        }
        bare.close();
        server.checkOnePostSince(postsBefore, "bare");
        return bench::Sample{ms};
    };

    // Sign pressed, digests fetched, signed, posted, completed: timed until the completed
    // status has gone out and the screen has logged out of the token.
    const auto roadOnce = [&] {
        // Each road ends with logout and session close, so every road logs in afresh.
        const USBCertificateItem listed = logIn(*manager);
        QuillmarkDSCSignerTool::shared().setBaseURL(server.baseURL());
        QuillmarkDSCSignerTool::shared().setReceivedRequest(
            ReceivedRequest{QString::fromLatin1(qmtest::GuestApiStandIn::kRequestId),
                            QString::fromLatin1(qmtest::GuestApiStandIn::kStatelessAuth),
                            QString::fromLatin1(qmtest::GuestApiStandIn::kActionId)});
        const auto screen = std::make_unique<USBCertificatesListViewController>();
        screen->setCertificatesArray({listed});
        screen->setUsbSignManager(manager);
        screen->loadViewIfNeeded();
        const qsizetype postsBefore = server.postCount();

        QEventLoop loop;
        bool completed = false;
        status.opened = [&](const QString& url) {
            if (url == kCompletedStatus) {
                completed = true;
                loop.quit();
            }
        };
        QTimer::singleShot(timeoutMs(documents), &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        screen->signButton(0)->click();
        if (!completed) {
            loop.exec();
        }
        // The screen logs out on the token pool; the next road logs in on the same manager.
        USBSigningManager::threadPool().waitForDone();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        status.opened = nullptr;
        if (!completed) {
            const auto* box = screen->findChild<QMessageBox*>();
            fail(QStringLiteral("the road did not complete in %1 s; %2")
                     .arg(timeoutMs(documents) / 1000)
                     .arg(box ? box->text() : QStringLiteral("no alert")));
        }
        server.checkOnePostSince(postsBefore, "web road");
        return bench::Sample{ms};
    };

    // One of each first, unrecorded: loading the TLS backend and the system's authorities,
    // first-touch allocations.
    anchorOnce();
    const auto anchorPayloads = server.lastPayloads();
    roadOnce();
    // PKCS#1 v1.5 is deterministic: with the same key and digests the anchor carries the road's
    // payloads byte for byte, or it is not the road's floor.
    const auto roadPayloads = server.lastPayloads();
    if (anchorPayloads != roadPayloads) {
        fail(QStringLiteral("the anchor's payloads differ from the road's: gethash target %1 "
                            "vs %2 bytes, signhash body %3 vs %4 bytes")
                 .arg(anchorPayloads.first.size())
                 .arg(roadPayloads.first.size())
                 .arg(anchorPayloads.second.size())
                 .arg(roadPayloads.second.size()));
    }

    bench::InterleavedRounds interleaved(rounds);
    interleaved.add("bare C_Sign + gethash + signhash round trips", anchorOnce);
    interleaved.add("web road, Sign to completed", roadOnce);
    interleaved.run();
    interleaved.report(std::to_string(documents) + " documents, wall time");
    return 0;
}
