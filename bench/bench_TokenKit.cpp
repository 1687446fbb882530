// Cost of the kit over bare PKCS#11 calls on SoftHSM2, in interleaved rounds:
//   1. SHA-256 digest signatures: Rsa::signHash vs a bare C_SignInit/C_Sign loop, same key;
//   2. login and listing at several token sizes: bare calls (the anchor), the kit's Pkcs11
//      calls, and USBSigningManager::loginAndListCertificates, the Login button's path, on a
//      fresh manager each round.
// Run by hand: build/bench/bench_TokenKit [signatures per round=500] [rounds=7]
//                                         [certificate counts=50,200,800]
#include "BarePkcs11.h"
#include "BenchRounds.h"
#include "JsonObject.h"
#include "Pkcs11.h"
#include "Rsa.h"
#include "TemporaryToken.h"
#include "TestPki.h"
#include "USBSigningManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace qmtest;
using bench::BareModule;
using bench::Bytes;
using bench::ck;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_TokenKit: %s\n", what.c_str());
    std::exit(1);
}

// Wall time since start in milliseconds as a double, so sub-millisecond differences survive: a
// start 1500 µs ago gives 1.5.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Loads the module through the kit, initializes it and discovers the slots; any failing step, or
// no slot at all, ends the run with the kit's error text. The first slot's id is handed back
// through slot for callers that open their own sessions.
std::unique_ptr<tokenkit::Pkcs11> openKit(unsigned long& slot) {
    auto kit = std::make_unique<tokenkit::Pkcs11>();
    kit->setSharedLibPath(TemporaryToken::modulePath().toStdString());
    tokenkit::JsonObject json;
    if (!kit->initialize() || !kit->discover(true, json) || json.sizeOfArray("slot") < 1)
        die(kit->lastErrorText());
    slot = static_cast<unsigned long>(*json.intOf("slot[0].id"));
    return kit;
}

// Splits the list at commas and reads each item with atoi. "50,200,800" gives {50, 200, 800};
// "50,,800" or "50,x" gives an item of 0 and ends the run. An empty text gives an empty list,
// which main rejects.
std::vector<int> parseCounts(const char* text) {
    std::vector<int> counts;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const int count = std::atoi(item.c_str());
        if (count < 1)
            die("certificate counts are positive numbers separated by commas");
        counts.push_back(count);
    }
    return counts;
}

// Puts one identity on a fresh token with CKA_ID 01, so both contenders sign with the one private
// key there. The kit must then find exactly one certificate, or the comparison would not be over
// the same key.
void benchSigning(int signatures, int rounds) {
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

    // Distinct digests, the SHA-256 of "0", "1", …, are made before any timing, so hashing is
    // never measured and every round of both contenders signs the same bytes.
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
    // A second private key would make it unclear which key the bare path signs with, so anything
    // but one ends the run.
    if (keys.size() != 1)
        die("expected one private key");
    auto bareSign = [&](const Bytes& digest) {
        return bench::signSha256Digest(p11, session, keys[0], digest.data(), digest.size());
    };

    // Both paths must agree (PKCS#1 v1.5 is deterministic); this also warms them up.
    if (*rsa.signHash(digests[0], "sha256") != bareSign(digests[0]))
        die("kit and bare signatures differ");

    // Each contender's round times a full pass over all digests and yields a single figure in
    // milliseconds.
    bench::InterleavedRounds signing(rounds);
    signing.add("bare C_SignInit/C_Sign", [&] {
        const auto start = Clock::now();
        for (const Bytes& digest : digests)
            bareSign(digest);
        return bench::Sample{msSince(start)};
    });
    signing.add("kit Rsa::signHash", [&] {
        const auto start = Clock::now();
        for (const Bytes& digest : digests) {
            if (!rsa.signHash(digest, "sha256"))
                die(rsa.lastErrorText());
        }
        return bench::Sample{msSince(start)};
    });
    signing.run();
    p11->C_CloseSession(session);

    signing.report(std::to_string(signatures) + " SHA-256 digest signatures per round");
    // Contender indices follow the add order: 0 is bare, 1 is the kit.
    const auto [bareMin, bareMedian] = signing.minAndMedian(0);
    const auto [kitMin, kitMedian] = signing.minAndMedian(1);
    // Ratio above 1 means the kit was faster. For example, bare 200 ms against kit 210 ms gives
    // 0.952, which just meets the goal.
    std::printf("  signing speed kit/bare (bare time / kit time): min %.3f  median %.3f "
                "(goal: at least 0.95)\n\n",
                bareMin / kitMin, bareMedian / kitMedian);
}

// What one contender's rounds cost per certificate at one token size.
struct PerCertificate {
    // Figures are in microseconds per certificate, taken from a round's milliseconds times 1000
    // divided by the token size.
    std::string contender;
    int certificates;
    double minUs;
    double medianUs;
};

// Uses the first certificates entries of identities, so the caller must supply at least that many.
// Each object's CKA_ID is its position as decimal text ("1", "2", …), which keeps ids distinct and
// pairs each certificate with its own key.
std::vector<PerCertificate> benchListing(const std::vector<PkiIdentity>& identities,
                                         int certificates, int rounds) {
    const auto setUpStart = Clock::now();
    TemporaryToken token("Bench Listing " + QString::number(certificates));
    QList<TokenObject> objects;
    for (int i = 0; i < certificates; ++i) {
        const PkiIdentity& id = identities[size_t(i)];
        objects.append(TokenObject{id.certDer, id.key, QByteArray::number(i + 1), id.name});
    }
    if (!token.importObjects(objects))
        die(token.errorText().toStdString());
    // Token set-up is printed apart and stays out of every round.
    std::printf("(token with %d certificates and keys made in %.0f ms)\n", certificates,
                msSince(setUpStart));

    // Holds the module loaded for the whole size, as the module list screen's probe does before
    // the Login button is pressed; each contender opens its own session.
    unsigned long slot = 0;
    auto keeper = openKit(slot);
    // A second kit instance with only initialize; it relies on the slot found by keeper.
    tokenkit::Pkcs11 kit;
    kit.setSharedLibPath(TemporaryToken::modulePath().toStdString());
    if (!kit.initialize())
        die(kit.lastErrorText());
    BareModule p11(TemporaryToken::modulePath().toStdString());
    const QString modulePath = TemporaryToken::modulePath();

    // The anchor: a caller that knows its token. One search over the token's objects, one
    // C_GetAttributeValue per object into buffers sized beforehand, keys matched by CKA_ID.
    auto bareRound = [&] {
        const auto start = Clock::now();
        CK_SESSION_HANDLE session;
        ck("C_OpenSession", p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                               nullptr, &session));
        std::string pin = TemporaryToken::kUserPin;
        ck("C_Login", p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                                   CK_ULONG(pin.size())));
        std::map<Bytes, CK_OBJECT_HANDLE> keys;
        std::vector<std::pair<Bytes, Bytes>> certs; // (CKA_ID, DER)
        // All three attributes are read in one call into fixed buffers. A private key's CKA_VALUE
        // cannot be read, so CKR_ATTRIBUTE_SENSITIVE and CKR_ATTRIBUTE_TYPE_INVALID are let
        // through; any other error ends the run.
        unsigned char value[8192];
        unsigned char id[64];
        CK_OBJECT_CLASS objectClass = 0;
        // An empty template matches every object the logged-in session can see, both certificates
        // and keys.
        for (CK_OBJECT_HANDLE object : bench::findAll(p11, session, std::vector<CK_ATTRIBUTE>())) {
            CK_ATTRIBUTE read[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                   {CKA_ID, id, sizeof id},
                                   {CKA_VALUE, value, sizeof value}};
            const CK_RV rv = p11->C_GetAttributeValue(session, object, read, 3);
            if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_ATTRIBUTE_SENSITIVE)
                ck("C_GetAttributeValue", rv);
            Bytes objectId(id, id + read[1].ulValueLen);
            if (objectClass == CKO_PRIVATE_KEY)
                keys.emplace(std::move(objectId), object);
            else if (objectClass == CKO_CERTIFICATE)
                certs.emplace_back(std::move(objectId), Bytes(value, value + read[2].ulValueLen));
        }
        // Counts certificates whose CKA_ID has a private key. It must equal the token size, so
        // each contender is shown to have done the whole matching.
        int withKey = 0;
        for (const auto& cert : certs)
            withKey += keys.count(cert.first) > 0;
        if (withKey != certificates)
            die("bare matched " + std::to_string(withKey) + " keys");
        ck("C_Logout", p11->C_Logout(session));
        ck("C_CloseSession", p11->C_CloseSession(session));
        return bench::Sample{msSince(start)};
    };
    // Opens, logs in, lists, logs out and closes every round, as the bare round does, so the two
    // do the same work per round.
    auto kitRound = [&] {
        const auto start = Clock::now();
        if (!kit.openSession(slot, true) || !kit.login(1, TemporaryToken::kUserPin) ||
            !kit.findAllCerts())
            die(kit.lastErrorText());
        int withKey = 0;
        for (int i = 0; i < kit.numCerts(); ++i) {
            tokenkit::Certificate cert;
            kit.getCert(i, cert);
            withKey += cert.hasPrivateKey();
        }
        if (withKey != certificates)
            die("kit matched " + std::to_string(withKey) + " keys");
        kit.logout();
        kit.closeSession();
        return bench::Sample{msSince(start)};
    };
    // The Login button: a manager that has checked the token (as the screen does before asking
    // for the PIN) logs in, lists and makes the items; the certificate list logs out later.
    auto managerRound = [&] {
        // Building the manager and checking the token happen before the clock starts. Logging out
        // and closing are inside the time.
        USBSigningManager manager;
        manager.checkToken(modulePath);
        const auto start = Clock::now();
        const auto items = manager.loginAndListCertificates(modulePath, TemporaryToken::kUserPin);
        manager.pkcs11().logout();
        manager.pkcs11().closeSession();
        const double ms = msSince(start);
        // The size is compared first, so front() is only reached when there are certificates (at
        // least one) items.
        if (items.size() != certificates || items.front().value("chainHexString").isEmpty())
            die("the manager listed " + std::to_string(items.size()) + " items");
        return bench::Sample{ms};
    };

    // One untimed call of each warms the module and caches, and fails early if a path cannot match
    // all keys.
    bareRound();
    kitRound();
    managerRound();
    bench::InterleavedRounds listing(rounds);
    listing.add("bare calls", bareRound);
    listing.add("kit Pkcs11", kitRound);
    listing.add("USBSigningManager", managerRound);
    listing.run();
    listing.report("login + listing, " + std::to_string(certificates) + " certificates");

    std::vector<PerCertificate> perCertificate;
    // Index i follows the add order, which the names array repeats.
    for (size_t i = 0; i < 3; ++i) {
        const auto [min, median] = listing.minAndMedian(i);
        static const char* const names[] = {"bare calls", "kit Pkcs11", "USBSigningManager"};
        perCertificate.push_back(
            {names[i], certificates, 1000 * min / certificates, 1000 * median / certificates});
    }
    std::printf("\n");
    return perCertificate;
}

// Linear growth keeps the cost of one more certificate flat from size to size; the cost per
// certificate also carries the fixed part (session, login) and falls with size.
void reportGrowth(const std::vector<PerCertificate>& all) {
    // Walks all once per contender, in the order the sizes were run, and turns per-certificate
    // medians back into totals to get the cost of each added certificate.
    std::printf("growth (median, us per certificate; linear growth keeps \"added\" flat)\n");
    for (const char* contender : {"bare calls", "kit Pkcs11", "USBSigningManager"}) {
        std::string perCertificate, added;
        const PerCertificate* previous = nullptr;
        for (const PerCertificate& p : all) {
            if (p.contender != contender)
                continue;
            char cell[96];
            std::snprintf(cell, sizeof cell, "  %d: %6.1f", p.certificates, p.medianUs);
            perCertificate += cell;
            // Consecutive equal sizes are skipped, since their difference would divide by zero.
            if (previous && p.certificates != previous->certificates) {
                // For example, 50 certificates at 300 µs (15000 µs) and then 200 at 150 µs (30000
                // µs) give (30000 − 15000) / 150 = 100 µs per added certificate.
                const double addedUs =
                    (p.medianUs * p.certificates - previous->medianUs * previous->certificates) /
                    (p.certificates - previous->certificates);
                std::snprintf(cell, sizeof cell, "  %d->%d: %6.1f", previous->certificates,
                              p.certificates, addedUs);
                added += cell;
            }
            // Points into all, which does not change while it is walked.
            previous = &p;
        }
        std::printf("  %-18s per certificate%s\n", contender, perCertificate.c_str());
        // The added row appears only when a contender has at least two distinct sizes.
        if (!added.empty())
            std::printf("  %-18s added          %s\n", "", added.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which the check below rejects. Bad certificate
    // counts already end the run inside parseCounts.
    const int signatures = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::vector<int> counts = parseCounts(argc > 3 ? argv[3] : "50,200,800");
    if (signatures < 1 || rounds < 1 || counts.empty())
        die("usage: bench_TokenKit [signatures per round] [rounds] [certificate counts]");
    std::printf("bench_TokenKit: SoftHSM2 at %s\n\n", qPrintable(TemporaryToken::modulePath()));

    benchSigning(signatures, rounds);

    // One key for all keeps set-up quick; each certificate still has its own key object.
    const auto issueStart = Clock::now();
    const TestPki& pki = TestPki::shared();
    // Only the largest size is issued. Smaller sizes take a prefix: with 50,200,800, 800
    // identities are made and the 50-certificate token uses the first 50.
    int most = 0;
    for (int count : counts)
        most = std::max(most, count);
    std::vector<PkiIdentity> identities;
    for (int i = 0; i < most; ++i) {
        identities.push_back(
            pki.issueSigner(QString("bulk-%1").arg(i), "Bulk Signer " + QString::number(i),
                            kKeyUsageDigitalSignature, &pki.signerDigitalSignature()));
    }
    std::printf("(%d certificates issued in %.0f ms)\n\n", most, msSince(issueStart));

    std::vector<PerCertificate> all;
    // Results are appended in the order the counts were given, three per size, which is the order
    // reportGrowth walks.
    for (int count : counts) {
        const auto sizes = benchListing(identities, count, rounds);
        all.insert(all.end(), sizes.begin(), sizes.end());
    }
    reportGrowth(all);
    return 0;
}
