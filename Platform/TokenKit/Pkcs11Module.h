#pragma once

#include "Pkcs11CallLog.h"

#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tokenkit::detail {

// One loaded and initialised PKCS#11 module. Owns dlopen, C_GetFunctionList and C_Initialize;
// the destructor calls C_Finalize (when this object initialised it) and dlclose. Modules are
// shared per file within the process, so two kit objects on the same module never finalise it
// under each other.
class Pkcs11Module {
public:
    // Loads exactly the file at path (resolved to its absolute, canonical name so that no
    // library search path is consulted). Null on failure, with the reason in log.
    static std::shared_ptr<Pkcs11Module> acquire(const std::string& path, Pkcs11CallLog& log);

    ~Pkcs11Module();
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    CK_FUNCTION_LIST* functions() const { return m_functions; }
    const std::string& path() const { return m_path; }

    // The two-call queries and the search loop, written once.
    bool slotList(bool tokenPresent, std::vector<CK_SLOT_ID>& slots, Pkcs11CallLog& log) const;
    // Values of the attributes in order; an attribute the object lacks (or hides) is nullopt.
    bool attributes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    const std::vector<CK_ATTRIBUTE_TYPE>& types,
                    std::vector<std::optional<std::vector<unsigned char>>>& values,
                    Pkcs11CallLog& log) const;
    bool findObjects(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                     std::vector<CK_OBJECT_HANDLE>& objects, Pkcs11CallLog& log) const;

private:
    Pkcs11Module() = default;

    std::string m_path;
    void* m_library = nullptr;
    CK_FUNCTION_LIST* m_functions = nullptr;
    bool m_finalizeOnRelease = false;
};

} // namespace tokenkit::detail
