#include "Pkcs11Module.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace tokenkit::detail {

namespace {

// Loading, initialising and finalising happen under this lock (recursive: a module that
// fails half-way is released inside acquire), so that a module being
// released is finalised before the same file can be initialised again.
std::recursive_mutex& registryMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::map<std::string, std::weak_ptr<Pkcs11Module>>& registry() {
    static auto* modules = new std::map<std::string, std::weak_ptr<Pkcs11Module>>();
    return *modules;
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

    std::lock_guard lock(registryMutex());
    if (auto existing = registry()[canonical].lock()) {
        log.note("Module already loaded: " + canonical);
        return existing;
    }

    std::shared_ptr<Pkcs11Module> module(new Pkcs11Module());
    module->m_path = canonical;
    dlerror();
    module->m_library = dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->m_library) {
        const char* reason = dlerror();
        log.note("Cannot load " + canonical + ": " + (reason ? reason : "dlopen failed"));
        return nullptr;
    }
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(dlsym(module->m_library, "C_GetFunctionList"));
    if (!getFunctionList) {
        log.note(canonical + " is not a PKCS#11 module: it has no C_GetFunctionList.");
        return nullptr;
    }
    if (!log.check("C_GetFunctionList", getFunctionList(&module->m_functions)))
        return nullptr;
    if (!module->m_functions || !module->m_functions->C_Initialize) {
        log.note(canonical + " gave no PKCS#11 function list.");
        return nullptr;
    }

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = module->m_functions->C_Initialize(&args);
    log.check("C_Initialize", rv);
    if (rv == CKR_CANT_LOCK) {
        rv = module->m_functions->C_Initialize(nullptr);
        log.check("C_Initialize", rv);
    }
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        // Someone else in this process initialised it; they finalise it too.
        log.note("Initialised elsewhere in this process; using it as it is.");
    } else if (rv != CKR_OK) {
        return nullptr;
    } else {
        module->m_finalizeOnRelease = true;
    }
    registry()[canonical] = module;
    return module;
}

Pkcs11Module::~Pkcs11Module() {
    std::lock_guard lock(registryMutex());
    if (m_finalizeOnRelease && m_functions)
        m_functions->C_Finalize(nullptr);
    if (m_library)
        dlclose(m_library);
    auto& modules = registry();
    if (auto it = modules.find(m_path); it != modules.end() && it->second.expired())
        modules.erase(it);
}

bool Pkcs11Module::slotList(bool tokenPresent, std::vector<CK_SLOT_ID>& slots,
                            Pkcs11CallLog& log) const {
    // The count may grow between the two calls when a reader appears; ask again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        CK_ULONG count = 0;
        if (!log.check("C_GetSlotList", m_functions->C_GetSlotList(tokenPresent, nullptr, &count)))
            return false;
        slots.resize(count);
        const CK_RV rv = m_functions->C_GetSlotList(tokenPresent, slots.data(), &count);
        if (rv == CKR_BUFFER_TOO_SMALL)
            continue;
        if (!log.check("C_GetSlotList", rv))
            return false;
        slots.resize(count);
        return true;
    }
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
    for (size_t i = 0; i < present.size(); ++i)
        presentAttributes[i]->value->resize(present[i].ulValueLen);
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
    CK_OBJECT_HANDLE batch[256];
    for (;;) {
        CK_ULONG found = 0;
        const CK_RV rv = m_functions->C_FindObjects(session, batch, 256, &found);
        if (rv != CKR_OK) {
            ok = log.check("C_FindObjects", rv);
            break;
        }
        objects.insert(objects.end(), batch, batch + found);
        if (found == 0)
            break;
    }
    // A search left open blocks the session's next one.
    const CK_RV rv = m_functions->C_FindObjectsFinal(session);
    return log.check("C_FindObjectsFinal", rv) && ok;
}

} // namespace tokenkit::detail
