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

bool Pkcs11Module::attributes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                              const std::vector<CK_ATTRIBUTE_TYPE>& types,
                              std::vector<std::optional<std::vector<unsigned char>>>& values,
                              Pkcs11CallLog& log) const {
    std::vector<CK_ATTRIBUTE> query;
    for (CK_ATTRIBUTE_TYPE type : types)
        query.push_back(CK_ATTRIBUTE{type, nullptr, 0});
    // Missing or sensitive attributes come back as CK_UNAVAILABLE_INFORMATION with one of
    // these return values; the others still carry their sizes.
    auto acceptable = [](CK_RV rv) {
        return rv == CKR_OK || rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE;
    };
    CK_RV rv =
        m_functions->C_GetAttributeValue(session, object, query.data(), CK_ULONG(query.size()));
    if (!acceptable(rv))
        return log.check("C_GetAttributeValue", rv);

    std::vector<std::vector<unsigned char>> buffers(query.size());
    for (size_t i = 0; i < query.size(); ++i) {
        if (query[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            query[i].pValue = nullptr;
            continue;
        }
        buffers[i].resize(query[i].ulValueLen);
        query[i].pValue = buffers[i].data();
    }
    // Ask only for what exists, so that one absent attribute does not void the rest.
    std::vector<CK_ATTRIBUTE> present;
    for (const CK_ATTRIBUTE& a : query) {
        if (a.ulValueLen != CK_UNAVAILABLE_INFORMATION && a.ulValueLen > 0)
            present.push_back(a);
    }
    if (!present.empty()) {
        rv = m_functions->C_GetAttributeValue(session, object, present.data(),
                                              CK_ULONG(present.size()));
        if (!log.check("C_GetAttributeValue", rv))
            return false;
    }
    values.assign(query.size(), std::nullopt);
    size_t next = 0;
    for (size_t i = 0; i < query.size(); ++i) {
        if (query[i].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            continue;
        if (query[i].ulValueLen == 0) {
            values[i] = std::vector<unsigned char>();
            continue;
        }
        buffers[i].resize(present[next++].ulValueLen);
        values[i] = std::move(buffers[i]);
    }
    return true;
}

bool Pkcs11Module::findObjects(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                               std::vector<CK_OBJECT_HANDLE>& objects, Pkcs11CallLog& log) const {
    objects.clear();
    CK_ATTRIBUTE match{CKA_CLASS, &objectClass, sizeof objectClass};
    if (!log.check("C_FindObjectsInit", m_functions->C_FindObjectsInit(session, &match, 1)))
        return false;
    bool ok = true;
    CK_OBJECT_HANDLE batch[64];
    for (;;) {
        CK_ULONG found = 0;
        const CK_RV rv = m_functions->C_FindObjects(session, batch, 64, &found);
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
