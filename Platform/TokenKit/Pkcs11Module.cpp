#include "Pkcs11Module.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace tokenkit::detail {

// One file's place in the registry. Its lock covers loading, initialising and finalising that
// file; live says a module object of it exists, including one whose last owner has let go and
// whose C_Finalize has not run yet.
struct Pkcs11Module::Entry {
    std::mutex mutex;
    std::condition_variable released;
    std::weak_ptr<Pkcs11Module> module;
    bool live = false;
};

namespace {

// Guards only the map, never a call into a module. An entry stays once made: one per file the
// user ever picked.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::shared_ptr<Pkcs11Module::Entry>>& registry() {
    static auto* entries = new std::map<std::string, std::shared_ptr<Pkcs11Module::Entry>>();
    return *entries;
}

struct LibraryCloser {
    void operator()(void* library) const { dlclose(library); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

// Every function the kit calls; a list without one of them would be called through a null
// pointer later.
const char* missingFunction(const CK_FUNCTION_LIST& f) {
    const std::pair<const char*, bool> present[] = {
        {"C_Initialize", f.C_Initialize != nullptr},
        {"C_Finalize", f.C_Finalize != nullptr},
        {"C_GetInfo", f.C_GetInfo != nullptr},
        {"C_GetSlotList", f.C_GetSlotList != nullptr},
        {"C_GetSlotInfo", f.C_GetSlotInfo != nullptr},
        {"C_GetTokenInfo", f.C_GetTokenInfo != nullptr},
        {"C_OpenSession", f.C_OpenSession != nullptr},
        {"C_CloseSession", f.C_CloseSession != nullptr},
        {"C_Login", f.C_Login != nullptr},
        {"C_Logout", f.C_Logout != nullptr},
        {"C_FindObjectsInit", f.C_FindObjectsInit != nullptr},
        {"C_FindObjects", f.C_FindObjects != nullptr},
        {"C_FindObjectsFinal", f.C_FindObjectsFinal != nullptr},
        {"C_GetAttributeValue", f.C_GetAttributeValue != nullptr},
        {"C_SignInit", f.C_SignInit != nullptr},
        {"C_Sign", f.C_Sign != nullptr},
    };
    for (const auto& [name, there] : present) {
        if (!there)
            return name;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<Pkcs11Module> Pkcs11Module::acquire(const std::string& path, Pkcs11CallLog& log) {
    if (path.empty()) {
        log.note("No PKCS#11 module path is set.");
        return nullptr;
    }
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(path, error);
    if (error) {
        log.note("Cannot find the PKCS#11 module " + path + ": " + error.message());
        return nullptr;
    }
    if (!std::filesystem::is_regular_file(file, error)) {
        log.note("The PKCS#11 module " + path + " is not a file.");
        return nullptr;
    }
    const std::string canonical = file.string();

    std::shared_ptr<Entry> entry;
    {
        std::lock_guard registryLock(registryMutex());
        std::shared_ptr<Entry>& slot = registry()[canonical];
        if (!slot)
            slot = std::make_shared<Entry>();
        entry = slot;
    }
    std::unique_lock lock(entry->mutex);
    for (;;) {
        if (auto existing = entry->module.lock()) {
            log.note("Module already loaded: " + canonical);
            return existing;
        }
        if (!entry->live)
            break;
        // The last owner let go and its C_Finalize is about to run: initialising now would find
        // the module still initialised, and lose it to that finalise.
        entry->released.wait(lock);
    }

    dlerror();
    Library library(dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* reason = dlerror();
        log.note("Cannot load " + canonical + ": " + (reason ? reason : "dlopen failed"));
        return nullptr;
    }
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(dlsym(library.get(), "C_GetFunctionList"));
    if (!getFunctionList) {
        log.note(canonical + " is not a PKCS#11 module: it has no C_GetFunctionList.");
        return nullptr;
    }
    CK_FUNCTION_LIST* functions = nullptr;
    if (!log.check("C_GetFunctionList", getFunctionList(&functions)))
        return nullptr;
    if (!functions) {
        log.note(canonical + " gave no PKCS#11 function list.");
        return nullptr;
    }
    if (const char* missing = missingFunction(*functions)) {
        log.note(canonical + " gave a PKCS#11 function list without " + missing + ".");
        return nullptr;
    }

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = functions->C_Initialize(&args);
    log.check("C_Initialize", rv);
    bool serialiseCalls = false;
    if (rv == CKR_CANT_LOCK) {
        // Without arguments the module may assume that no two calls ever overlap; the kit
        // keeps that promise for it.
        rv = functions->C_Initialize(nullptr);
        log.check("C_Initialize", rv);
        serialiseCalls = true;
        log.note("The module cannot lock for itself; the kit makes its calls one at a time.");
    }
    bool finalizeOnRelease = false;
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        // Someone else in this process initialised it; they finalise it too.
        log.note("Initialised elsewhere in this process; using it as it is.");
    } else if (rv != CKR_OK) {
        return nullptr;
    } else {
        finalizeOnRelease = true;
    }
    std::shared_ptr<Pkcs11Module> module(new Pkcs11Module());
    module->m_entry = entry;
    module->m_path = canonical;
    module->m_library = library.release();
    module->m_functions = functions;
    module->m_finalizeOnRelease = finalizeOnRelease;
    module->m_serialiseCalls = serialiseCalls;
    if (RAND_bytes(module->m_pinKey.data(), static_cast<int>(module->m_pinKey.size())) != 1) {
        log.note("No random key for the login's PIN digest could be made.");
        return nullptr;
    }
    entry->module = module;
    entry->live = true;
    return module;
}

Pkcs11Module::~Pkcs11Module() {
    for (auto& [slot, digest] : m_loginPins)
        OPENSSL_cleanse(digest.data(), digest.size());
    OPENSSL_cleanse(m_pinKey.data(), m_pinKey.size());
    std::unique_lock lock(m_entry->mutex);
    if (m_finalizeOnRelease)
        m_functions->C_Finalize(nullptr);
    dlclose(m_library);
    m_entry->live = false;
    lock.unlock();
    m_entry->released.notify_all();
}

std::unique_lock<std::recursive_mutex> Pkcs11Module::exclusiveCalls() const {
    return m_serialiseCalls ? std::unique_lock(m_calls) : std::unique_lock<std::recursive_mutex>();
}

void Pkcs11Module::beginLogin(CK_SLOT_ID slot) {
    std::lock_guard lock(m_loginMutex);
    ++m_logins[slot].pending;
}

void Pkcs11Module::endLogin(CK_SLOT_ID slot, bool loggedIn) {
    std::lock_guard lock(m_loginMutex);
    Logins& logins = m_logins[slot];
    --logins.pending;
    if (loggedIn)
        ++logins.users;
}

void Pkcs11Module::dropLogin(CK_SLOT_ID slot) {
    std::lock_guard lock(m_loginMutex);
    Logins& logins = m_logins[slot];
    if (logins.users > 0)
        --logins.users;
}

std::optional<Pkcs11Module::PinDigest> Pkcs11Module::pinDigest(CK_USER_TYPE user,
                                                               std::string_view pin) const {
    // HMAC-SHA-256 over the user type and the PIN. The key never leaves this object, so the
    // digest says nothing of the PIN to anyone who has not read this process's memory, and
    // whoever has could use the login itself.
    std::string message(sizeof user + pin.size(), '\0');
    std::memcpy(message.data(), &user, sizeof user);
    std::memcpy(message.data() + sizeof user, pin.data(), pin.size());
    PinDigest digest{};
    size_t length = 0;
    const bool made =
        EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, m_pinKey.data(), m_pinKey.size(),
                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                  digest.data(), digest.size(), &length) != nullptr &&
        length == digest.size();
    OPENSSL_cleanse(message.data(), message.size());
    if (!made) {
        OPENSSL_cleanse(digest.data(), digest.size());
        return std::nullopt;
    }
    return digest;
}

void Pkcs11Module::rememberLoginPin(CK_SLOT_ID slot, CK_USER_TYPE user, std::string_view pin) {
    std::optional<PinDigest> digest = pinDigest(user, pin);
    std::lock_guard lock(m_loginMutex);
    forgetLoginPinLocked(slot);
    if (digest) {
        // Without a digest a later session that finds the login cannot share it: it fails
        // rather than goes in unchecked.
        m_loginPins[slot] = *digest;
        OPENSSL_cleanse(digest->data(), digest->size());
    }
}

Pkcs11Module::PinMatch Pkcs11Module::compareLoginPin(CK_SLOT_ID slot, CK_USER_TYPE user,
                                                     std::string_view pin) const {
    std::optional<PinDigest> digest = pinDigest(user, pin);
    if (!digest)
        return PinMatch::unknown;
    std::lock_guard lock(m_loginMutex);
    const auto found = m_loginPins.find(slot);
    PinMatch match = PinMatch::unknown;
    if (found != m_loginPins.end())
        match = CRYPTO_memcmp(found->second.data(), digest->data(), digest->size()) == 0
                    ? PinMatch::same
                    : PinMatch::other;
    OPENSSL_cleanse(digest->data(), digest->size());
    return match;
}

void Pkcs11Module::forgetLoginPinLocked(CK_SLOT_ID slot) {
    const auto found = m_loginPins.find(slot);
    if (found == m_loginPins.end())
        return;
    OPENSSL_cleanse(found->second.data(), found->second.size());
    m_loginPins.erase(found);
}

bool Pkcs11Module::slotList(bool tokenPresent, std::vector<CK_SLOT_ID>& slots,
                            Pkcs11CallLog& log) const {
    slots.clear();
    // The count may grow between the two calls when a reader appears; ask again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        CK_ULONG count = 0;
        if (!log.check("C_GetSlotList", m_functions->C_GetSlotList(tokenPresent, nullptr, &count)))
            return false;
        if (count > limits::kSlots) {
            log.note("The module reports " + std::to_string(count) + " slots; more than " +
                     std::to_string(limits::kSlots) + " is not believable.");
            return false;
        }
        if (count == 0)
            return true; // a null list would be another size query
        slots.resize(count);
        const CK_ULONG room = count;
        const CK_RV rv = m_functions->C_GetSlotList(tokenPresent, slots.data(), &count);
        if (rv == CKR_BUFFER_TOO_SMALL)
            continue;
        if (!log.check("C_GetSlotList", rv))
            return false;
        if (count > room) {
            log.note("C_GetSlotList reported " + std::to_string(count) + " slots in room for " +
                     std::to_string(room) + ".");
            slots.clear();
            return false;
        }
        slots.resize(count);
        return true;
    }
    slots.clear();
    log.note("The slot list kept changing.");
    return false;
}

namespace {

// A size that the usual value of the type fits, so that one call reads it.
CK_ULONG firstGuess(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_CLASS:
    case CKA_CERTIFICATE_TYPE:
    case CKA_KEY_TYPE:
        return sizeof(CK_ULONG);
    case CKA_VALUE:
        return 4096; // a certificate's DER, usually one to two kilobytes
    default:
        return 256; // CKA_ID, CKA_LABEL, ...
    }
}

std::string attributeName(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_CLASS:
        return "CKA_CLASS";
    case CKA_ID:
        return "CKA_ID";
    case CKA_VALUE:
        return "CKA_VALUE";
    default:
        return "attribute " + std::to_string(type);
    }
}

// Missing or sensitive attributes come back as CK_UNAVAILABLE_INFORMATION with one of these
// return values (or CKR_BUFFER_TOO_SMALL when a buffer was offered); the others are still read.
bool partlyAnswered(CK_RV rv) {
    return rv == CKR_OK || rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE;
}

} // namespace

bool Pkcs11Module::readAttributes(const CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session,
                                  CK_OBJECT_HANDLE object, std::vector<Attribute>& attributes,
                                  Pkcs11CallLog& log) {
    std::vector<CK_ULONG> offsets;
    CK_ULONG total = 0;
    for (const Attribute& attribute : attributes) {
        offsets.push_back(total);
        total += firstGuess(attribute.type);
    }
    // Kept from call to call: a listing reads every object of the token this way.
    thread_local std::vector<unsigned char> buffer;
    if (buffer.size() < total)
        buffer.resize(total);
    std::vector<CK_ATTRIBUTE> query;
    for (size_t i = 0; i < attributes.size(); ++i)
        query.push_back(CK_ATTRIBUTE{attributes[i].type, buffer.data() + offsets[i],
                                     firstGuess(attributes[i].type)});
    const CK_RV rv =
        functions.C_GetAttributeValue(session, object, query.data(), CK_ULONG(query.size()));
    if (!partlyAnswered(rv) && rv != CKR_BUFFER_TOO_SMALL)
        return log.check("C_GetAttributeValue", rv);

    for (size_t i = 0; i < attributes.size(); ++i) {
        Attribute& attribute = attributes[i];
        const CK_ULONG length = query[i].ulValueLen;
        attribute.value.reset();
        if (length == CK_UNAVAILABLE_INFORMATION) {
            // Absent, hidden or too big: a module with several of these to report may name any
            // one, so only a clean answer says that this one is absent.
            attribute.unsettled = rv != CKR_OK;
        } else if (length > firstGuess(attribute.type)) {
            attribute.unsettled = true; // the module said how much it needs
        } else {
            const unsigned char* value = buffer.data() + offsets[i];
            attribute.value.emplace(value, value + length);
            attribute.unsettled = false;
        }
    }
    return true;
}

bool Pkcs11Module::settleAttributes(const CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session,
                                    CK_OBJECT_HANDLE object, std::vector<Attribute>& attributes,
                                    Pkcs11CallLog& log) {
    std::vector<Attribute*> pending;
    std::vector<CK_ATTRIBUTE> query;
    for (Attribute& attribute : attributes) {
        if (!attribute.unsettled)
            continue;
        attribute.unsettled = false;
        attribute.value.reset();
        pending.push_back(&attribute);
        query.push_back(CK_ATTRIBUTE{attribute.type, nullptr, 0});
    }
    if (pending.empty())
        return true;
    // Without buffers nothing can be too small, but the answer may still name the problem
    // of the earlier read; the lengths are what count.
    CK_RV rv = functions.C_GetAttributeValue(session, object, query.data(), CK_ULONG(query.size()));
    if (!partlyAnswered(rv) && rv != CKR_BUFFER_TOO_SMALL)
        return log.check("C_GetAttributeValue", rv);

    // Ask only for what exists, so that one absent attribute does not void the rest.
    std::vector<CK_ATTRIBUTE> present;
    std::vector<Attribute*> presentAttributes;
    for (size_t i = 0; i < pending.size(); ++i) {
        const CK_ULONG length = query[i].ulValueLen;
        if (length == CK_UNAVAILABLE_INFORMATION)
            continue;
        if (length > limits::kAttributeBytes) {
            for (Attribute* attribute : pending)
                attribute->value.reset();
            log.note("C_GetAttributeValue: the module says " + attributeName(query[i].type) +
                     " needs " + std::to_string(length) + " bytes; more than " +
                     std::to_string(limits::kAttributeBytes) + " is not believable.");
            return false;
        }
        pending[i]->value.emplace(length);
        if (length == 0)
            continue;
        present.push_back(CK_ATTRIBUTE{query[i].type, pending[i]->value->data(), length});
        presentAttributes.push_back(pending[i]);
    }
    if (present.empty())
        return true;
    rv = functions.C_GetAttributeValue(session, object, present.data(), CK_ULONG(present.size()));
    if (rv != CKR_OK) {
        for (Attribute* attribute : presentAttributes)
            attribute->value.reset();
        return log.check("C_GetAttributeValue", rv);
    }
    for (size_t i = 0; i < present.size(); ++i) {
        if (present[i].ulValueLen > presentAttributes[i]->value->size()) {
            const std::string room = std::to_string(presentAttributes[i]->value->size());
            for (Attribute* attribute : presentAttributes)
                attribute->value.reset();
            log.note("C_GetAttributeValue reported " + std::to_string(present[i].ulValueLen) +
                     " bytes of " + attributeName(present[i].type) + " in room for " + room + ".");
            return false;
        }
        presentAttributes[i]->value->resize(present[i].ulValueLen);
    }
    return true;
}

bool Pkcs11Module::findObjects(CK_SESSION_HANDLE session, const std::vector<CK_ATTRIBUTE>& match,
                               std::vector<CK_OBJECT_HANDLE>& objects, Pkcs11CallLog& log) const {
    objects.clear();
    std::vector<CK_ATTRIBUTE> matchCopy(match); // the module takes it as non-const
    if (!log.check("C_FindObjectsInit", m_functions->C_FindObjectsInit(session, matchCopy.data(),
                                                                       CK_ULONG(matchCopy.size()))))
        return false;
    bool ok = true;
    constexpr CK_ULONG kBatch = 256;
    CK_OBJECT_HANDLE batch[kBatch];
    for (;;) {
        CK_ULONG found = 0;
        const CK_RV rv = m_functions->C_FindObjects(session, batch, kBatch, &found);
        if (rv != CKR_OK) {
            ok = log.check("C_FindObjects", rv);
            break;
        }
        if (found > kBatch) {
            log.note("C_FindObjects reported " + std::to_string(found) + " objects in room for " +
                     std::to_string(kBatch) + ".");
            ok = false;
            break;
        }
        if (found == 0)
            break;
        if (objects.size() + found > limits::kObjects) {
            log.note("C_FindObjects did not end the search after " +
                     std::to_string(limits::kObjects) + " objects.");
            ok = false;
            break;
        }
        objects.insert(objects.end(), batch, batch + found);
    }
    if (!ok)
        objects.clear();
    // A search left open blocks the session's next one.
    const CK_RV rv = m_functions->C_FindObjectsFinal(session);
    return log.check("C_FindObjectsFinal", rv) && ok;
}

} // namespace tokenkit::detail
