// Cost of the kit over bare PKCS#11 calls on SoftHSM2:
//   1. SHA-256 digest signatures: Rsa::signHash vs a bare C_SignInit/C_Sign loop, same key;
//   2. login and listing on a token with many certificates: Pkcs11 vs bare calls.
// Run by hand: build/bench/bench_TokenKit [signatures=1000] [certificates=200]
#include "BarePkcs11.h"
#include "JsonObject.h"
#include "Pkcs11.h"
#include "Rsa.h"
#include "TemporaryToken.h"
#include "TestPki.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace qmtest;
using bench::BareModule;
using bench::Bytes;
using bench::ck;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kListingRounds = 5;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_TokenKit: %s\n", what.c_str());
    std::exit(1);
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::unique_ptr<tokenkit::Pkcs11> openKit(unsigned long& slot) {
    auto kit = std::make_unique<tokenkit::Pkcs11>();
    kit->setSharedLibPath(TemporaryToken::modulePath().toStdString());
    tokenkit::JsonObject json;
    if (!kit->initialize() || !kit->discover(true, json) || json.sizeOfArray("slot") < 1)
        die(kit->lastErrorText());
    slot = static_cast<unsigned long>(*json.intOf("slot[0].id"));
    return kit;
}

void report(const char* what, double kitMs, double bareMs) {
    std::printf("%-44s kit %9.2f ms   bare %9.2f ms   kit/bare %.3f\n", what, kitMs, bareMs,
                kitMs / bareMs);
}

void benchSigning(int signatures) {
    const TestPki& pki = TestPki::shared();
    TemporaryToken token("Bench Signing");
    if (!token.importIdentity(pki.signerDigitalSignature(), QByteArray::fromHex("01")))
        die(token.errorText().toStdString());

    unsigned long slot = 0;
    auto kit = openKit(slot);
    if (!kit->openSession(slot, true) || !kit->login(1, TemporaryToken::kUserPin) ||
        !kit->findAllCerts() || kit->numCerts() != 1)
        die(kit->lastErrorText());
    tokenkit::Certificate cert;
    kit->getCert(0, cert);
    tokenkit::Rsa rsa;
    if (!rsa.setX509Cert(cert, true))
        die(rsa.lastErrorText());

    std::vector<Bytes> digests;
    for (int i = 0; i < signatures; ++i) {
        const QByteArray d =
            QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256);
        digests.emplace_back(d.begin(), d.end());
    }

    // Bare: its own session on the same token and key (the login is the token's, shared).
    BareModule p11(TemporaryToken::modulePath().toStdString());
    CK_SESSION_HANDLE session;
    ck("C_OpenSession",
       p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    const auto keys = bench::findAll(p11, session, CKO_PRIVATE_KEY);
    if (keys.size() != 1)
        die("expected one private key");
    auto bareSign = [&](const Bytes& digest) {
        return bench::signSha256Digest(p11, session, keys[0], digest.data(), digest.size());
    };

    // Warm up both paths, and check they agree (PKCS#1 v1.5 is deterministic).
    if (*rsa.signHash(digests[0], "sha256") != bareSign(digests[0]))
        die("kit and bare signatures differ");

    auto start = Clock::now();
    for (const Bytes& digest : digests) {
        if (!rsa.signHash(digest, "sha256"))
            die(rsa.lastErrorText());
    }
    const double kitMs = msSince(start);
    start = Clock::now();
    for (const Bytes& digest : digests)
        bareSign(digest);
    const double bareMs = msSince(start);
    p11->C_CloseSession(session);

    report((std::to_string(signatures) + " SHA-256 digest signatures").c_str(), kitMs, bareMs);
}

void benchListing(int certificates) {
    const TestPki& pki = TestPki::shared();
    TemporaryToken token("Bench Listing");
    QList<TokenObject> objects;
    for (int i = 0; i < certificates; ++i) {
        const QString name = QString("bulk-%1").arg(i);
        // One key for all keeps set-up quick; each certificate still has its own key object.
        const PkiIdentity id =
            pki.issueSigner(name, "Bulk Signer " + QString::number(i), kKeyUsageDigitalSignature,
                            &pki.signerDigitalSignature());
        objects.append(TokenObject{id.certDer, id.key, QByteArray::number(i + 1), name});
    }
    if (!token.importObjects(objects))
        die(token.errorText().toStdString());

    unsigned long slot = 0;
    auto kit = openKit(slot);
    BareModule p11(TemporaryToken::modulePath().toStdString());

    auto kitRound = [&] {
        if (!kit->openSession(slot, true) || !kit->login(1, TemporaryToken::kUserPin) ||
            !kit->findAllCerts())
            die(kit->lastErrorText());
        int withKey = 0;
        for (int i = 0; i < kit->numCerts(); ++i) {
            tokenkit::Certificate cert;
            kit->getCert(i, cert);
            withKey += cert.hasPrivateKey();
        }
        if (withKey != certificates)
            die("kit matched " + std::to_string(withKey) + " keys");
        kit->logout();
        kit->closeSession();
    };
    auto bareRound = [&] {
        CK_SESSION_HANDLE session;
        ck("C_OpenSession", p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                               nullptr, &session));
        std::string pin = TemporaryToken::kUserPin;
        ck("C_Login", p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                                   CK_ULONG(pin.size())));
        std::map<Bytes, CK_OBJECT_HANDLE> keys;
        for (CK_OBJECT_HANDLE key : bench::findAll(p11, session, CKO_PRIVATE_KEY))
            keys.emplace(bench::attribute(p11, session, key, CKA_ID), key);
        int withKey = 0;
        std::vector<Bytes> values;
        for (CK_OBJECT_HANDLE cert : bench::findAll(p11, session, CKO_CERTIFICATE)) {
            values.push_back(bench::attribute(p11, session, cert, CKA_VALUE));
            withKey += keys.count(bench::attribute(p11, session, cert, CKA_ID)) > 0;
        }
        if (withKey != certificates)
            die("bare matched " + std::to_string(withKey) + " keys");
        p11->C_Logout(session);
        p11->C_CloseSession(session);
    };

    kitRound();
    bareRound();
    auto start = Clock::now();
    for (int i = 0; i < kListingRounds; ++i)
        kitRound();
    const double kitMs = msSince(start) / kListingRounds;
    start = Clock::now();
    for (int i = 0; i < kListingRounds; ++i)
        bareRound();
    const double bareMs = msSince(start) / kListingRounds;
    report(("login + listing, " + std::to_string(certificates) + " certificates (mean of " +
            std::to_string(kListingRounds) + ")")
               .c_str(),
           kitMs, bareMs);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int signatures = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int certificates = argc > 2 ? std::atoi(argv[2]) : 200;
    if (signatures < 1 || certificates < 1)
        die("usage: bench_TokenKit [signatures] [certificates]");
    benchSigning(signatures);
    benchListing(certificates);
    return 0;
}
