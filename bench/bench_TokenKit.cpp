// Cost of the kit over bare PKCS#11 calls on SoftHSM2:
//   1. SHA-256 digest signatures: Rsa::signHash vs a bare C_SignInit/C_Sign loop, same key;
//   2. login and listing on a token with many certificates: Pkcs11 vs bare calls.
// Run by hand: build/bench/bench_TokenKit [signatures=1000] [certificates=200]
#include "JsonObject.h"
#include "Pkcs11.h"
#include "Rsa.h"
#include "TemporaryToken.h"
#include "TestPki.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace qmtest;
using Bytes = std::vector<unsigned char>;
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

void ck(const char* function, CK_RV rv) {
    if (rv != CKR_OK)
        die(std::string(function) + " failed: " + std::to_string(rv));
}

// The module's function list, without initialising it: the kit object in use has done that.
class BareModule {
public:
    BareModule() {
        m_handle = dlopen(TemporaryToken::modulePath().toLocal8Bit().constData(), RTLD_NOW);
        if (!m_handle)
            die(dlerror());
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList"));
        if (!get)
            die("no C_GetFunctionList");
        ck("C_GetFunctionList", get(&m_f));
    }
    ~BareModule() { dlclose(m_handle); }
    CK_FUNCTION_LIST_PTR operator->() const { return m_f; }

private:
    void* m_handle = nullptr;
    CK_FUNCTION_LIST_PTR m_f = nullptr;
};

std::vector<CK_OBJECT_HANDLE> findAll(const BareModule& p11, CK_SESSION_HANDLE session,
                                      CK_OBJECT_CLASS cls) {
    CK_ATTRIBUTE match{CKA_CLASS, &cls, sizeof cls};
    ck("C_FindObjectsInit", p11->C_FindObjectsInit(session, &match, 1));
    std::vector<CK_OBJECT_HANDLE> all;
    CK_OBJECT_HANDLE batch[64];
    CK_ULONG found = 0;
    do {
        ck("C_FindObjects", p11->C_FindObjects(session, batch, 64, &found));
        all.insert(all.end(), batch, batch + found);
    } while (found > 0);
    ck("C_FindObjectsFinal", p11->C_FindObjectsFinal(session));
    return all;
}

Bytes attribute(const BareModule& p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    ck("C_GetAttributeValue", p11->C_GetAttributeValue(session, object, &a, 1));
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    ck("C_GetAttributeValue", p11->C_GetAttributeValue(session, object, &a, 1));
    return value;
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
    BareModule p11;
    CK_SESSION_HANDLE session;
    ck("C_OpenSession",
       p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    const auto keys = findAll(p11, session, CKO_PRIVATE_KEY);
    if (keys.size() != 1)
        die("expected one private key");
    static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                           0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                           0x01, 0x05, 0x00, 0x04, 0x20};
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    auto bareSign = [&](const Bytes& digest) {
        Bytes input(std::begin(prefix), std::end(prefix));
        input.insert(input.end(), digest.begin(), digest.end());
        Bytes signature(256);
        CK_ULONG size = signature.size();
        ck("C_SignInit", p11->C_SignInit(session, &mechanism, keys[0]));
        ck("C_Sign",
           p11->C_Sign(session, input.data(), CK_ULONG(input.size()), signature.data(), &size));
        return signature;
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
    BareModule p11;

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
        for (CK_OBJECT_HANDLE key : findAll(p11, session, CKO_PRIVATE_KEY))
            keys.emplace(attribute(p11, session, key, CKA_ID), key);
        int withKey = 0;
        std::vector<Bytes> values;
        for (CK_OBJECT_HANDLE cert : findAll(p11, session, CKO_CERTIFICATE)) {
            values.push_back(attribute(p11, session, cert, CKA_VALUE));
            withKey += keys.count(attribute(p11, session, cert, CKA_ID)) > 0;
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
