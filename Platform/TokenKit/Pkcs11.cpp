/*
 * Drives a PKCS#11 module. initialize acquires the module at the path set by setSharedLibPath, and
 * discover reports the library, slots and tokens into JSON. openSession and login prepare one
 * session, findAllCerts lists the token's certificates paired with their private keys, and logout
 * and closeSession undo these steps. Each public call opens an entry in m_log with begin and
 * returns the outcome it records through succeeded, failed or refused. The session is built from
 * the module, every call holds the module's exclusiveCalls guard while it talks to the module, and
 * the module tracks logins per slot so that sessions of this program can share one token login.
 */
#include "Pkcs11.h"

#include "CertificateParsing.h"
#include "DisplayText.h"
#include "Pkcs11Module.h"
#include "Pkcs11Session.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

namespace tokenkit {

namespace {

// PKCS#11 pads its fixed-width texts with blanks (some modules with NULs). What the module put
// there is shown and stored: made fit to show first, so that what is stored is what is shown.
template <size_t N> std::string paddedText(const CK_UTF8CHAR (&field)[N]) {
    // displayText is applied to the whole field first and trailing blanks are trimmed after, so an
    // all-blank field gives an empty string.
    std::string text = displayText(std::string_view(reinterpret_cast<const char*>(field), N), N);
    const size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string versionText(const CK_VERSION& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

} // namespace

Pkcs11::Pkcs11() = default;
Pkcs11::~Pkcs11() = default;

// Setting the same path again keeps the loaded module, while a new path drops the certificates,
// session and module, so initialize must run again before use.
void Pkcs11::setSharedLibPath(const std::string& path) {
    if (path == m_path)
        return;
    unload();
    m_path = path;
}

void Pkcs11::unload() {
    // Certificates go first, then the session is closed, and only then is the module released. The
    // close's call log is discarded because unload reports nothing.
    m_certificates.clear();
    if (m_session) {
        detail::Pkcs11CallLog ignored;
        m_session->close(ignored);
        m_session.reset();
    }
    m_module.reset();
}

bool Pkcs11::requireModule() {
    if (m_module)
        return true;
    m_log.note("The PKCS#11 module is not initialised.");
    return false;
}

bool Pkcs11::requireSession() {
    if (m_session && m_session->isOpen())
        return true;
    m_log.note("No session is open.");
    return false;
}

bool Pkcs11::initialize() {
    m_log.begin("Initialize");
    m_log.note("Module: " + m_path);
    // A second initialize succeeds and keeps the module that was already loaded.
    if (m_module) {
        m_log.note("Already initialised.");
        return m_log.succeeded();
    }
    m_module = detail::Pkcs11Module::acquire(m_path, m_log);
    return m_module ? m_log.succeeded() : m_log.failed();
}

bool Pkcs11::discover(bool onlyTokensPresent, JsonObject& json) {
    m_log.begin("Discover");
    if (!requireModule())
        return m_log.failed();
    // The guard is held until discover returns, across every info, slot and token query.
    const auto calls = m_module->exclusiveCalls();
    CK_FUNCTION_LIST* f = m_module->functions();

    CK_INFO info;
    if (!m_log.check("C_GetInfo", f->C_GetInfo(&info)))
        return m_log.failed();
    json.updateString("cryptokiVersion", versionText(info.cryptokiVersion));
    json.updateString("manufacturerID", paddedText(info.manufacturerID));
    json.updateString("libraryDescription", paddedText(info.libraryDescription));
    json.updateString("libraryVersion", versionText(info.libraryVersion));

    std::vector<CK_SLOT_ID> slots;
    if (!m_module->slotList(onlyTokensPresent, slots, m_log))
        return m_log.failed();

    nlohmann::json slotArray = nlohmann::json::array();
    for (CK_SLOT_ID slot : slots) {
        CK_SLOT_INFO slotInfo;
        if (!m_log.check("C_GetSlotInfo", f->C_GetSlotInfo(slot, &slotInfo)))
            return m_log.failed();
        const bool tokenPresent = slotInfo.flags & CKF_TOKEN_PRESENT;
        nlohmann::json entry{
            {"id", static_cast<long long>(slot)},
            {"description", paddedText(slotInfo.slotDescription)},
            {"manufacturerID", paddedText(slotInfo.manufacturerID)},
            {"tokenPresent", tokenPresent},
            {"removableDevice", bool(slotInfo.flags & CKF_REMOVABLE_DEVICE)},
            {"hardwareSlot", bool(slotInfo.flags & CKF_HW_SLOT)},
        };
        // A slot is usable only when its token answers C_GetTokenInfo and reports itself
        // initialised. A failed token query is only checked into the log, so it leaves the slot
        // unusable without ending the discovery.
        bool usable = false;
        if (tokenPresent) {
            CK_TOKEN_INFO token;
            const CK_RV rv = f->C_GetTokenInfo(slot, &token);
            m_log.check("C_GetTokenInfo", rv);
            if (rv == CKR_OK) {
                usable = token.flags & CKF_TOKEN_INITIALIZED;
                entry["token"] = {
                    {"label", paddedText(token.label)},
                    {"manufacturerID", paddedText(token.manufacturerID)},
                    {"model", paddedText(token.model)},
                    {"serialNumber", paddedText(token.serialNumber)},
                    {"initialized", usable},
                    {"loginRequired", bool(token.flags & CKF_LOGIN_REQUIRED)},
                    {"userPinInitialized", bool(token.flags & CKF_USER_PIN_INITIALIZED)},
                    {"userPinCountLow", bool(token.flags & CKF_USER_PIN_COUNT_LOW)},
                    {"userPinFinalTry", bool(token.flags & CKF_USER_PIN_FINAL_TRY)},
                    {"userPinLocked", bool(token.flags & CKF_USER_PIN_LOCKED)},
                    {"protectedAuthenticationPath",
                     bool(token.flags & CKF_PROTECTED_AUTHENTICATION_PATH)},
                };
            }
        }
        // A token that was never initialised (a blank card, SoftHSM's free slot) cannot sign.
        if (onlyTokensPresent && !usable) {
            // With onlyTokensPresent false every slot is listed, including empty ones and unusable
            // ones.
            m_log.note("Slot " + std::to_string(slot) + " holds no usable token; not listed.");
            continue;
        }
        slotArray.push_back(std::move(entry));
    }
    // Written whole, so that no slot gives an empty array rather than no member.
    json.m_json["slot"] = std::move(slotArray);
    m_log.note("Slots listed: " + std::to_string(json.sizeOfArray("slot")));
    return m_log.succeeded();
}

bool Pkcs11::openSession(unsigned long slotId, bool readWrite) {
    m_log.begin("OpenSession");
    if (!requireModule())
        return m_log.failed();
    // One session per object: a second open fails while the first is open, but a closed session is
    // replaced.
    if (m_session && m_session->isOpen())
        return m_log.failed("A session is already open on this object.");
    // CKF_SERIAL_SESSION is always set, as PKCS#11 requires, and read-write access is added only
    // when asked.
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    const auto calls = m_module->exclusiveCalls();
    if (!m_log.check("C_OpenSession", m_module->functions()->C_OpenSession(slotId, flags, nullptr,
                                                                           nullptr, &handle)))
        return m_log.failed();
    m_session = std::make_shared<detail::Pkcs11Session>(m_module, slotId, flags, handle);
    return m_log.succeeded();
}

bool Pkcs11::login(int userType, std::string_view pin) {
    m_log.begin("Login");
    if (!requireSession())
        return m_log.failed();
    detail::Pkcs11Module& module = m_session->module();
    const auto calls = module.exclusiveCalls();
    // The PIN is copied into a writable buffer for C_Login and wiped with OPENSSL_cleanse right
    // after the call, whatever its result. An empty PIN is passed as a null pointer with length
    // zero.
    std::vector<CK_UTF8CHAR> buffer(pin.begin(), pin.end());
    const auto user = static_cast<CK_USER_TYPE>(userType);
    const CK_SLOT_ID slot = m_session->slot();
    // beginLogin and endLogin bracket the attempt for this slot. endLogin is passed true only when
    // the login succeeded or was shared and this session was not already using a login.
    module.beginLogin(slot);
    const CK_RV rv = m_session->functions()->C_Login(m_session->handle(), user,
                                                     buffer.empty() ? nullptr : buffer.data(),
                                                     static_cast<CK_ULONG>(buffer.size()));
    OPENSSL_cleanse(buffer.data(), buffer.size());
    m_log.check("C_Login", rv);
    // Another session of this program (another screen's) logged the token in: this session
    // shares that login, but only with the PIN that made it, since the module answers so
    // before it looks at the PIN.
    using PinMatch = detail::Pkcs11Module::PinMatch;
    // The PIN is compared only when the module reports an existing login. For example, if one
    // screen logged in with 1234, another that tries 1234 gets same and shares the login, while
    // 0000 gives other and is refused as CKR_PIN_INCORRECT. An unknown result fails.
    const PinMatch match = rv == CKR_USER_ALREADY_LOGGED_IN
                               ? module.compareLoginPin(slot, user, pin)
                               : PinMatch::unknown;
    const bool loggedIn = rv == CKR_OK || match == PinMatch::same;
    // Only a login made by this call records its PIN, so a shared login keeps the PIN of the
    // session that made it.
    if (rv == CKR_OK)
        module.rememberLoginPin(slot, user, pin);
    module.endLogin(slot, loggedIn && !m_session->usesLogin());
    if (match == PinMatch::other)
        return m_log.refused(CKR_PIN_INCORRECT, "The token is logged in for this program with "
                                                "another PIN; this one is refused.");
    if (rv == CKR_USER_ALREADY_LOGGED_IN && !loggedIn)
        return m_log.failed("The token is logged in for this program, but not by this kit; the "
                            "PIN cannot be checked.");
    if (!loggedIn)
        return m_log.failed();
    if (rv == CKR_USER_ALREADY_LOGGED_IN)
        m_log.note("The token is already logged in for this program with this PIN; the session "
                   "uses that login.");
    // Set only after a real or shared login, so that logout knows this session has a login to give
    // back.
    m_session->setUsesLogin(true);
    return m_log.succeeded();
}

namespace {

// A CK_ULONG attribute (class, certificate type), or none.
std::optional<CK_ULONG> numberOf(const detail::Pkcs11Module::Attribute& attribute) {
    if (!attribute.value || attribute.value->size() != sizeof(CK_ULONG))
        return std::nullopt;
    CK_ULONG number = 0;
    std::memcpy(&number, attribute.value->data(), sizeof number);
    return number;
}

} // namespace

bool Pkcs11::findAllCerts() {
    m_log.begin("FindAllCerts");
    // The old list is cleared before the session check, so a failed call never leaves certificates
    // from an earlier listing.
    m_certificates.clear();
    if (!requireSession())
        return m_log.failed();
    const detail::Pkcs11Module& module = m_session->module();
    const auto calls = module.exclusiveCalls();
    const CK_FUNCTION_LIST& functions = *module.functions();
    const CK_SESSION_HANDLE session = m_session->handle();

    // One search over every object and one read per object, certificates and private keys
    // alike, matched by CKA_ID afterwards: a search per class walks the token once more, and
    // a search or a size query per object costs a round trip each.
    std::vector<CK_OBJECT_HANDLE> objects;
    // The empty template matches every object the session can see.
    if (!module.findObjects(session, {}, objects, m_log))
        return m_log.failed();

    // These indexes follow the order in which the attributes are pushed into read below.
    enum { kClass, kId, kValue };
    std::vector<detail::Pkcs11Module::Attribute> read;
    for (CK_ATTRIBUTE_TYPE type : {CKA_CLASS, CKA_ID, CKA_VALUE})
        read.push_back({type, std::nullopt, false});
    // Keyed by the raw CKA_ID bytes, and emplace keeps the first private key for an ID, so a later
    // key with the same ID is not paired.
    std::map<std::vector<unsigned char>, CK_OBJECT_HANDLE> keysById;
    // The certificates' CKA_IDs, in the order their DER went to the parsing.
    std::vector<std::optional<std::vector<unsigned char>>> certificateIds;
    detail::CertificateParsing parsing;
    size_t keyObjects = 0;
    // What the listing keeps, against its budget: checked as it grows, before the next read.
    size_t keptCertificates = 0;
    size_t keptBytes = 0;
    const auto overBudget = [&] {
        // Both tests use greater-than, so exactly the limit still passes. Going over ends the
        // whole call with an empty certificate list.
        if (keptCertificates > detail::limits::kListingCertificates) {
            m_log.note("The token holds more than " +
                       std::to_string(detail::limits::kListingCertificates) +
                       " certificates; a listing that large is not believable.");
            return true;
        }
        if (keptBytes > detail::limits::kListingBytes) {
            m_log.note("The token's certificates and key identifiers take more than " +
                       std::to_string(detail::limits::kListingBytes) +
                       " bytes; a listing that large is not believable.");
            return true;
        }
        return false;
    };
    for (CK_OBJECT_HANDLE object : objects) {
        if (!detail::Pkcs11Module::readAttributes(functions, session, object, read, m_log))
            return m_log.failed();
        // What did not fit the first read is read again only where this object needs it.
        if (!read[kClass].unsettled) {
            // Once the class is known, an unsettled value is kept only for certificates, and an
            // unsettled ID only for certificates and private keys. If the class itself is
            // unsettled, all three stay for the second read.
            const std::optional<CK_ULONG> objectClass = numberOf(read[kClass]);
            const bool certificate = objectClass == CKO_CERTIFICATE;
            read[kValue].unsettled &= certificate;
            read[kId].unsettled &= certificate || objectClass == CKO_PRIVATE_KEY;
        }
        // settleAttributes runs only when something is still unsettled, so most objects cost a
        // single read.
        if (std::any_of(read.begin(), read.end(), [](const auto& a) { return a.unsettled; }) &&
            !detail::Pkcs11Module::settleAttributes(functions, session, object, read, m_log))
            return m_log.failed();

        const std::optional<CK_ULONG> objectClass = numberOf(read[kClass]);
        if (objectClass == CKO_PRIVATE_KEY) {
            ++keyObjects;
            // A private key with no CKA_ID, or an empty one, is counted but cannot be paired, and
            // adds nothing to the byte budget.
            if (read[kId].value && !read[kId].value->empty()) {
                keptBytes += read[kId].value->size();
                keysById.emplace(std::move(*read[kId].value), object);
            }
        } else if (objectClass == CKO_CERTIFICATE) {
            ++keptCertificates;
            keptBytes += (read[kValue].value ? read[kValue].value->size() : 0) +
                         (read[kId].value ? read[kId].value->size() : 0);
            // A certificate without CKA_VALUE is still added, as empty DER, so the parsing results
            // stay aligned index for index with certificateIds.
            parsing.add(read[kValue].value ? std::move(*read[kValue].value)
                                           : std::vector<unsigned char>());
            certificateIds.push_back(std::move(read[kId].value));
        }
        if (overBudget())
            return m_log.failed();
    }

    // parsed[i] belongs to the i-th certificate object added, which is why certificateIds, filled
    // in the same order, is indexed with i.
    std::vector<std::optional<Certificate>> parsed = parsing.finish();
    auto listing = std::make_shared<std::vector<Certificate::Parsed>>();
    listing->reserve(parsed.size());
    m_certificates.reserve(parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        // Skipped entries leave no gap, so positions in m_certificates and listing can be lower
        // than i.
        if (!parsed[i]) {
            m_log.note("A certificate object does not hold a DER X.509 certificate; skipped.");
            continue;
        }
        Certificate& certificate = *parsed[i];
        const std::optional<std::vector<unsigned char>>& id = certificateIds[i];
        // A certificate gets a key handle and the session only when its non-empty CKA_ID equals a
        // private key's; otherwise it has neither.
        if (id && !id->empty()) {
            if (const auto key = keysById.find(*id); key != keysById.end()) {
                certificate.m_keyHandle = key->second;
                certificate.m_session = m_session;
            }
        }
        // All kept certificates share one listing, and each records its position in it, the same
        // position it has in m_certificates.
        certificate.m_listing = listing;
        certificate.m_listingIndex = listing->size();
        listing->push_back(certificate.m_parsed);
        m_certificates.push_back(std::move(certificate));
    }
    m_log.note("Objects: " + std::to_string(objects.size()) +
               ", certificates: " + std::to_string(m_certificates.size()) +
               ", private keys: " + std::to_string(keyObjects));
    return m_log.succeeded();
}

bool Pkcs11::getCert(int index, Certificate& certificate) {
    m_log.begin("GetCert");
    // numCerts counts only the kept certificates, so valid indices run from 0 to numCerts() - 1.
    if (index < 0 || index >= numCerts())
        return m_log.failed("Index " + std::to_string(index) + " is outside the list of " +
                            std::to_string(numCerts()) + " certificates.");
    certificate = m_certificates[static_cast<size_t>(index)];
    return m_log.succeeded();
}

bool Pkcs11::logout() {
    m_log.begin("Logout");
    if (!requireSession())
        return m_log.failed();
    // The token's login is the program's: a session that did not log in has nothing to end, and
    // one that did ends it only when no other session uses it.
    if (!m_session->usesLogin())
        return m_log.failed("This session is not logged in; nothing to log out.");
    detail::Pkcs11Module& module = m_session->module();
    const auto calls = module.exclusiveCalls();
    // usesLogin is cleared before the release, so this session gives up its share of the login
    // even if C_Logout then fails.
    m_session->setUsesLogin(false);
    CK_RV rv = CKR_OK;
    // rv changes only if releaseLogin runs the callback. When this is not the last user of the
    // login, no C_Logout is sent and the call succeeds.
    const bool last = module.releaseLogin(
        m_session->slot(), [&] { rv = m_session->functions()->C_Logout(m_session->handle()); });
    if (!last) {
        m_log.note("Other sessions of this program still use the token's login; it stays.");
        return m_log.succeeded();
    }
    return m_log.check("C_Logout", rv) ? m_log.succeeded() : m_log.failed();
}

bool Pkcs11::closeSession() {
    m_log.begin("CloseSession");
    // Certificates are cleared even without a session, and the session is dropped whether or not
    // the close succeeded, so a new one can be opened after a failed close.
    m_certificates.clear();
    if (!requireSession())
        return m_log.failed();
    const bool closed = m_session->close(m_log);
    m_session.reset();
    return closed ? m_log.succeeded() : m_log.failed();
}

} // namespace tokenkit
