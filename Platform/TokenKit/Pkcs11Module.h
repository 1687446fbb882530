#pragma once

#include "Pkcs11CallLog.h"

#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tokenkit::detail {

// What the kit believes of a module's sizes and counts. A module is outside input: beyond these
// it is broken or hostile, and the call fails with the reason instead of allocating, or
// reading, what the module claims.
namespace limits {
// Readers and virtual slots of one module.
inline constexpr CK_ULONG kSlots = 4096;
// Objects one search may find: a token holds tens, a large one a few thousand.
inline constexpr CK_ULONG kObjects = 65536;
// One attribute's value: a certificate's DER is a few kilobytes.
inline constexpr CK_ULONG kAttributeBytes = 1 << 20;
// An RSA signature is as long as the key's modulus, 16384 bits for the largest keys in use.
inline constexpr CK_ULONG kSignatureBytes = 16384 / 8;
// One listing as a whole: each value within kAttributeBytes still lets a module fill the
// memory with thousands of them. A token holds tens of certificates of a few kilobytes; the
// listing keeps each DER, and the screens hold it again as hex text.
inline constexpr size_t kListingCertificates = 4096;
inline constexpr size_t kListingBytes = 16 << 20; // every CKA_VALUE and CKA_ID kept
} // namespace limits

// One loaded and initialised PKCS#11 module. Owns dlopen, C_GetFunctionList and C_Initialize;
// the destructor calls C_Finalize (when this object initialised it) and dlclose. Modules are
// shared per file within the process, so two kit objects on the same module never finalise it
// under each other. Loading, initialising and finalising one file are serialised; different
// files never wait for each other, so a module that hangs in C_Initialize holds up only itself.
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
    // Every object the session sees that matches the template (all of them for an empty one).
    // False, with none, when the module refuses or its search overruns the limits above.
    bool findObjects(CK_SESSION_HANDLE session, const std::vector<CK_ATTRIBUTE>& match,
                     std::vector<CK_OBJECT_HANDLE>& objects, Pkcs11CallLog& log) const;

    // One attribute of one object as read from a module.
    struct Attribute {
        CK_ATTRIBUTE_TYPE type = 0;
        // None when the object lacks or hides it, or while it is unsettled.
        std::optional<std::vector<unsigned char>> value;
        // The read could not tell: the value did not fit the buffer offered, or the module
        // left it out and its return value may stand for another attribute's problem.
        bool unsettled = false;
    };
    // One C_GetAttributeValue for all of them, into buffers that fit the usual value of each
    // type (a certificate's DER, a CKA_ID, a number). False, with the call in log, only when
    // the module refuses the call as a whole. Static so that it can be tried on any function
    // list.
    static bool readAttributes(const CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session,
                               CK_OBJECT_HANDLE object, std::vector<Attribute>& attributes,
                               Pkcs11CallLog& log);
    // Reads the unsettled attributes again, sizes first and then the values of those present;
    // afterwards none is unsettled. False, with the reason in log, when the module refuses or
    // names a size beyond limits::kAttributeBytes or beyond the buffer it was given.
    static bool settleAttributes(const CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session,
                                 CK_OBJECT_HANDLE object, std::vector<Attribute>& attributes,
                                 Pkcs11CallLog& log);

    // The registry's record of one file (Pkcs11Module.cpp).
    struct Entry;

private:
    Pkcs11Module() = default;

    std::shared_ptr<Entry> m_entry;
    std::string m_path;
    void* m_library = nullptr;
    CK_FUNCTION_LIST* m_functions = nullptr;
    bool m_finalizeOnRelease = false;
};

} // namespace tokenkit::detail
