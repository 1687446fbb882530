#pragma once
// Bare PKCS#11 calls for the benchmarks' anchors: what a program pays on the token when it
// adds nothing of its own. The module is loaded but not initialised here; the code under
// measurement (the kit) has initialised it in this process, and the module is one per process.

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;

[[noreturn]] inline void pkcs11Failed(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

inline void ck(const char* function, CK_RV rv) {
    if (rv != CKR_OK)
        pkcs11Failed(std::string(function) + " failed: " + std::to_string(rv));
}

// The module's function list.
class BareModule {
public:
    explicit BareModule(const std::string& modulePath) {
        m_handle = dlopen(modulePath.c_str(), RTLD_NOW);
        if (!m_handle)
            pkcs11Failed(dlerror());
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList"));
        if (!get)
            pkcs11Failed("no C_GetFunctionList in " + modulePath);
        ck("C_GetFunctionList", get(&m_f));
    }
    ~BareModule() { dlclose(m_handle); }
    BareModule(const BareModule&) = delete;
    BareModule& operator=(const BareModule&) = delete;
    CK_FUNCTION_LIST_PTR operator->() const { return m_f; }

private:
    void* m_handle = nullptr;
    CK_FUNCTION_LIST_PTR m_f = nullptr;
};

// Every object matching the template; an empty one matches all the session sees.
inline std::vector<CK_OBJECT_HANDLE> findAll(const BareModule& p11, CK_SESSION_HANDLE session,
                                             std::vector<CK_ATTRIBUTE> match) {
    ck("C_FindObjectsInit", p11->C_FindObjectsInit(session, match.data(), CK_ULONG(match.size())));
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

inline std::vector<CK_OBJECT_HANDLE> findAll(const BareModule& p11, CK_SESSION_HANDLE session,
                                             CK_OBJECT_CLASS cls) {
    return findAll(p11, session, {CK_ATTRIBUTE{CKA_CLASS, &cls, sizeof cls}});
}

// RSASSA-PKCS1-v1_5 over a SHA-256 digest: the DigestInfo in front of the digest, then
// CKM_RSA_PKCS, one C_SignInit and one C_Sign. The same signature as the kit's signHash
// (PKCS#1 v1.5 is deterministic).
inline Bytes signSha256Digest(const BareModule& p11, CK_SESSION_HANDLE session,
                              CK_OBJECT_HANDLE key, const unsigned char* digest,
                              size_t digestSize) {
    static const unsigned char kDigestInfo[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes input(std::begin(kDigestInfo), std::end(kDigestInfo));
    input.insert(input.end(), digest, digest + digestSize);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    Bytes signature(512); // up to RSA-4096 without asking for the size first
    CK_ULONG size = signature.size();
    ck("C_SignInit", p11->C_SignInit(session, &mechanism, key));
    ck("C_Sign",
       p11->C_Sign(session, input.data(), CK_ULONG(input.size()), signature.data(), &size));
    signature.resize(size);
    return signature;
}

} // namespace bench
