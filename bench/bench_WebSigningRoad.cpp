// The web signing road for many documents against the local stand-in guest API, from Sign
// to the completed status, beside the bare token signing of the same digests: how much the
// road adds to what the token costs anyway.
//
//     bench_WebSigningRoad [documents=1000] [runs=3]
//
// Prints the median of the runs for both and their ratio.

#include "Bundle.h"
#include "Configuration.h"
#include "GuestApiStandIn.h"
#include "HashSigningAttempt.h"
#include "QMButton.h"
#include "QuillmarkDSCSignerTool.h"
#include "StatusURLRecorder.h"
#include "TemporaryToken.h"
#include "TestPki.h"
#include "TokenCertificateSigner.h"
#include "USBCertificatesListViewController.h"
#include "USBSigningManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

[[noreturn]] void fail(const QString& why) {
    QTextStream(stderr) << "bench_WebSigningRoad: " << why << Qt::endl;
    std::exit(1);
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int documents = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    Bundle::setMainBundlePath(QM_BENCH_BUNDLE_DIR);

    const qmtest::TestPki& pki = qmtest::TestPki::shared();
    qmtest::TemporaryToken token;
    if (!token.isValid() || !token.importIdentity(pki.signerDigitalSignature(), "\x01")) {
        fail(token.errorText());
    }
    qmtest::GuestApiStandIn api(pki);
    if (!api.listen()) {
        fail(QStringLiteral("cannot listen"));
    }
    api.setGeneratedDocuments(documents);
    Configuration::setOverride(QStringLiteral("ExtraTrustedCAFile"),
                               api.server().caCertificatePath());
    Configuration::setOverride(QStringLiteral("ServiceRegionalDomains"),
                               QStringList{QStringLiteral("127.0.0.1")});
    StatusURLRecorder status;
    const auto completed = [&status] {
        return status.urls.count(QStringLiteral("quillmark://usbSigner?status=completed"));
    };

    const auto manager = std::make_shared<USBSigningManager>();
    QList<double> bareMs;
    QList<double> roadMs;
    for (int run = 0; run < runs; ++run) {
        // Each road ends with logout and session close, so every run logs in afresh.
        QList<QMap<QString, QString>> listed;
        try {
            listed = manager->loginAndListCertificates(qmtest::TemporaryToken::modulePath(),
                                                       qmtest::TemporaryToken::kUserPin);
        } catch (const std::exception& error) {
            fail(QString::fromUtf8(error.what()));
        }
        if (listed.isEmpty()) {
            fail(QStringLiteral("no usable certificate listed"));
        }
        const USBCertificateItem item{listed.first().value("name"), listed.first().value("detail"),
                                      listed.first().value("chainHexString")};
        const tokenkit::Certificate* certificate = TokenCertificateSigner::findMatch(
            manager->availableCertificates(), item.chainHexString);
        if (!certificate) {
            fail(QStringLiteral("the listed certificate does not match"));
        }

        // The bare token signing of the same digests.
        const auto signer = TokenCertificateSigner::signerFor(*certificate);
        QElapsedTimer bare;
        bare.start();
        for (const QByteArray& digest : api.documents()) {
            QString error;
            if (!signer(digest, error)) {
                fail(error);
            }
        }
        bareMs.append(bare.nsecsElapsed() / 1e6);

        // The road: Sign pressed, digests fetched, signed, posted, completed.
        QuillmarkDSCSignerTool::shared().setBaseURL(api.baseURL());
        QuillmarkDSCSignerTool::shared().setReceivedRequest(
            ReceivedRequest{QString::fromLatin1(qmtest::GuestApiStandIn::kRequestId),
                            QString::fromLatin1(qmtest::GuestApiStandIn::kStatelessAuth),
                            QString::fromLatin1(qmtest::GuestApiStandIn::kActionId)});
        auto* screen = new USBCertificatesListViewController;
        screen->setCertificatesArray({item});
        screen->setUsbSignManager(manager);
        screen->loadViewIfNeeded();
        const qsizetype before = completed();
        QElapsedTimer road;
        road.start();
        screen->signButton(0)->click();
        if (!QTest::qWaitFor([&] { return completed() > before; }, 600000)) {
            QString alert;
            if (auto* box = screen->findChild<QMessageBox*>()) {
                alert = box->text();
            }
            fail(QStringLiteral("the road did not complete: %1 requests served; %2")
                     .arg(api.server().requests().size())
                     .arg(alert));
        }
        roadMs.append(road.nsecsElapsed() / 1e6);
        const auto posts = api.signHashPosts();
        if (posts.size() != run + 1 || !api.verify(posts.last()).isEmpty()) {
            fail(QStringLiteral("the posted signatures do not verify"));
        }
        delete screen;
    }

    const double bare = median(bareMs);
    const double road = median(roadMs);
    std::printf("documents: %d, runs: %d (median)\n", documents, runs);
    std::printf("bare token signing:            %9.1f ms  (%.3f ms/digest)\n", bare,
                bare / documents);
    std::printf("web road, Sign to completed:   %9.1f ms  (%.3f ms/document)\n", road,
                road / documents);
    std::printf("ratio road / bare:             %9.2f\n", road / bare);
    return 0;
}
