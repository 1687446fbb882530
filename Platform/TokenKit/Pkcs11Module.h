#pragma once

#include "Pkcs11CallLog.h"

#include <p11-kit/pkcs11.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

    // Held by every kit operation around its calls into the module. A module that could not
    // take the locking the kit offered (C_Initialize answered CKR_CANT_LOCK) runs initialised
    // without locks, on the promise that its calls never overlap: for it this lock is real and
    // kit objects on it take turns. For every other module it is empty, and calls from
    // different kit objects run side by side as the module allows.
    std::unique_lock<std::recursive_mutex> exclusiveCalls() const;

    // The login on one token belongs to the whole program, not to the session that made it:
    // a second C_Login answers CKR_USER_ALREADY_LOGGED_IN, and one C_Logout logs every session
    // out. Sessions that use the login are counted per slot, so that only the last to leave
    // logs out. beginLogin/endLogin bracket a C_Login (a logout never runs under a login that
    // is still being made); release says whether the caller was the last user.
    void beginLogin(CK_SLOT_ID slot);
    void endLogin(CK_SLOT_ID slot, bool loggedIn);
    // Ends one user's hold; when it was the last (and no login is being made), runs logout
    // while still holding the count's lock, so that no login slips in between, and answers
    // true.
    template <typename Logout> bool releaseLogin(CK_SLOT_ID slot, Logout&& logout) {
        std::lock_guard lock(m_loginMutex);
        Logins& logins = m_logins[slot];
        if (logins.users > 0)
            --logins.users;
        if (logins.users > 0 || logins.pending > 0)
            return false;
        logout();
        forgetLoginPinLocked(slot);
        return true;
    }
    // Ends one user's hold without logging out (its session is closing).
    void dropLogin(CK_SLOT_ID slot);

    // A module answers CKR_USER_ALREADY_LOGGED_IN before it looks at the PIN, so sharing the
    // login must not let a wrong PIN in. The PIN itself is never kept: a digest of the one that
    // made the slot's login is, keyed with a random secret of this object, and a session that
    // finds the token logged in shares the login only with that PIN.
    void rememberLoginPin(CK_SLOT_ID slot, CK_USER_TYPE user, std::string_view pin);
    enum class PinMatch { same, other, unknown };
    PinMatch compareLoginPin(CK_SLOT_ID slot, CK_USER_TYPE user, std::string_view pin) const;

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

    struct Logins {
        int users = 0;   // sessions that logged in or found the token logged in
        int pending = 0; // C_Login calls under way
    };
    using PinDigest = std::array<unsigned char, 32>;

    std::optional<PinDigest> pinDigest(CK_USER_TYPE user, std::string_view pin) const;
    void forgetLoginPinLocked(CK_SLOT_ID slot);

    std::shared_ptr<Entry> m_entry;
    std::string m_path;
    void* m_library = nullptr;
    CK_FUNCTION_LIST* m_functions = nullptr;
    bool m_finalizeOnRelease = false;
    bool m_serialiseCalls = false;
    mutable std::recursive_mutex m_calls;
    mutable std::mutex m_loginMutex;
    std::map<CK_SLOT_ID, Logins> m_logins;
    PinDigest m_pinKey{};
    std::map<CK_SLOT_ID, PinDigest> m_loginPins; // under m_loginMutex
};

} // namespace tokenkit::detail
