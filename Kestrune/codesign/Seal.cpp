#include "Seal.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace seal {

namespace {

const char* const kSealFolder = "Contents/_CodeSignature";
const char* const kManifestName = "CodeResources";
const char* const kSignatureName = "CodeSignature";
const char* const kManifestHeader = "CodeResources 2\n";

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

void freeCertStack(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertStack>>;

// The OpenSSL error queue as one sentence, emptied.
std::string opensslError(const std::string& what) {
    std::string text = what;
    unsigned long code;
    const char* sep = ": ";
    while ((code = ERR_get_error()) != 0) {
        std::array<char, 256> buffer{};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        text += sep;
        text += buffer.data();
        sep = "; ";
    }
    return text;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure("cannot read " + path.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.flush()) {
            throw Failure("cannot write " + path.string());
        }
    }
    fs::rename(temporary, path);
}

std::string sha256Hex(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure("cannot read " + path.string());
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw Failure(opensslError("digest"));
    }
    std::array<char, 65536> buffer;
    while (in) {
        in.read(buffer.data(), buffer.size());
        if (in.gcount() > 0) {
            EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(in.gcount()));
        }
    }
    if (in.bad()) {
        throw Failure("cannot read " + path.string());
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

struct Manifest {
    std::string text;
    size_t fileCount = 0;
};

// The permission bits with setuid, setgid and sticky: what a mode change can grant.
std::string modeText(fs::perms permissions) {
    std::array<char, 8> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04o", unsigned(permissions) & 07777u);
    return buffer.data();
}

// The seal folder must be a folder of the bundle itself (not a link to one elsewhere) and hold
// the two seal files and nothing else, so nothing can hide beside the seal.
void checkSealFolder(const fs::path& root) {
    const fs::path contents = root / "Contents";
    const fs::path folder = root / kSealFolder;
    std::error_code error;
    const fs::file_status folderStatus = fs::symlink_status(folder, error);
    if (!fs::is_directory(fs::symlink_status(contents, error)) || !fs::exists(folderStatus)) {
        throw Failure("code object is not signed at all");
    }
    if (!fs::is_directory(folderStatus)) {
        throw Failure("the seal folder " + std::string(kSealFolder) + " is not a folder");
    }
    std::vector<std::string> strays;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if ((name != kManifestName && name != kSignatureName) ||
            !fs::is_regular_file(entry.symlink_status())) {
            strays.push_back("file added: " + std::string(kSealFolder) + "/" + name);
        }
    }
    if (!strays.empty()) {
        throw Failure("the seal folder holds more than the seal", strays);
    }
}

// Every entry of the bundle but the two seal files, in byte order of their lines: each folder
// (the bundle's own too, as ".") and file with its mode, setuid, setgid and sticky bits
// included; each file with its SHA-256; each link with its target as written. Nothing is
// followed: a link is sealed as a link, wherever it points.
Manifest makeManifest(const fs::path& root) {
    std::set<std::string> lines;
    size_t count = 0;
    const fs::path sealFolder = root / kSealFolder;
    lines.insert("dir\t.\t" + modeText(fs::symlink_status(root).permissions()));
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        // Lexically: resolving links here would seal a link under its target's name.
        const std::string relative = path.lexically_relative(root).generic_string();
        if (relative.find_first_of("\t\n") != std::string::npos) {
            throw Failure("unsupported file name: " + relative);
        }
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            const std::string target = fs::read_symlink(path).generic_string();
            if (target.find_first_of("\t\n") != std::string::npos) {
                throw Failure("unsupported link target: " + relative);
            }
            lines.insert("link\t" + relative + "\t" + target);
            ++count;
        } else if (fs::is_regular_file(status)) {
            lines.insert("file\t" + relative + "\t" + modeText(status.permissions()) + "\t" +
                         sha256Hex(path));
            ++count;
        } else if (fs::is_directory(status)) {
            lines.insert("dir\t" + relative + "\t" + modeText(status.permissions()));
            if (path == sealFolder) {
                // Its content is the seal, checked on its own.
                it.disable_recursion_pending();
            }
        } else {
            throw Failure("unsupported file type: " + relative);
        }
    }
    Manifest manifest;
    manifest.text = kManifestHeader;
    for (const std::string& line : lines) {
        manifest.text += line + "\n";
    }
    manifest.fileCount = count;
    return manifest;
}

// One line of the list: "dir", "file" or "link", then the path relative to the bundle, then
// the mode (four octal digits; none for a link), then the digest (file) or target (link).
struct Entry {
    std::string kind;
    unsigned mode = 0;
    std::string data;
};
using Entries = std::map<std::string, Entry>;

bool parseMode(const std::string& text, unsigned* mode) {
    if (text.size() != 4 || text.find_first_not_of("01234567") != std::string::npos) {
        return false;
    }
    *mode = unsigned(std::stoul(text, nullptr, 8));
    return true;
}

// The sealed list, which must be in the very form the tool writes: anything else is refused.
Entries parseManifest(const std::string& text) {
    const Failure malformed("the sealed file list is malformed");
    if (text.compare(0, std::strlen(kManifestHeader), kManifestHeader) != 0 ||
        (text.size() > std::strlen(kManifestHeader) && text.back() != '\n')) {
        throw malformed;
    }
    Entries entries;
    std::istringstream in(text.substr(std::strlen(kManifestHeader)));
    std::string previous;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        Entry entry;
        entry.kind = fields[0];
        const bool ok =
            (entry.kind == "dir" && fields.size() == 3 && parseMode(fields[2], &entry.mode)) ||
            (entry.kind == "file" && fields.size() == 4 && parseMode(fields[2], &entry.mode) &&
             fields[3].size() == 64 &&
             fields[3].find_first_not_of("0123456789abcdef") == std::string::npos) ||
            (entry.kind == "link" && fields.size() == 3);
        // In byte order, once each: one list text per bundle.
        if (!ok || fields[1].empty() || (!previous.empty() && line <= previous) ||
            entries.count(fields[1])) {
            throw malformed;
        }
        previous = line;
        entry.data = entry.kind == "file" ? fields[3] : entry.kind == "link" ? fields[2] : "";
        entries.emplace(fields[1], entry);
    }
    return entries;
}

// What the bundle as it is now has that its seal does not allow. Modes may have lost bits
// since sealing (a stricter umask while unpacking takes some), but not gained any: a setuid
// bit or write access for others that the seal does not name is a change.
std::vector<std::string> differences(const Entries& sealed, const Entries& current) {
    auto noun = [](const Entry& entry) {
        return entry.kind == "dir" ? std::string("folder") : std::string("file");
    };
    std::vector<std::string> out;
    for (const auto& [path, entry] : current) {
        const auto it = sealed.find(path);
        if (it == sealed.end()) {
            out.push_back(noun(entry) + " added: " + path);
        } else if (it->second.kind != entry.kind || it->second.data != entry.data ||
                   (entry.mode & ~it->second.mode) != 0) {
            out.push_back(noun(entry) + " modified: " + path);
        }
    }
    for (const auto& [path, entry] : sealed) {
        if (!current.count(path)) {
            out.push_back(noun(entry) + " missing: " + path);
        }
    }
    return out;
}

std::string commonName(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length >= 0) {
            std::string name(reinterpret_cast<char*>(utf8), size_t(length));
            OPENSSL_free(utf8);
            return name;
        }
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), subject, 0, XN_FLAG_ONELINE);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(length));
}

StorePtr loadTrustStore(const std::string& path) {
    StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), path.c_str()) != 1) {
        throw Failure(opensslError("cannot read the trust store " + path));
    }
    // Code-signing certificates need not carry the e-mail protection purpose that CMS checks by
    // default, and this OpenSSL knows no code-signing purpose: the chain is built for any
    // purpose, and the signer is held to code signing by requireCodeSigningCertificate().
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

// A seal speaks for its signer only when the signer's certificate was made for signing code:
// it is no authority, its key usage names digitalSignature, and where it lists extended key
// usages, code signing is one of them. Any other certificate the trust store vouches for (a TLS
// server's, an e-mail signer's) seals nothing, whatever name it carries.
void requireCodeSigningCertificate(X509* certificate) {
    const uint32_t extensions = X509_get_extension_flags(certificate);
    if (X509_check_ca(certificate) != 0) {
        throw Failure("the signer's certificate is a certificate authority, not a code-signing "
                      "certificate");
    }
    if (!(extensions & EXFLAG_KUSAGE) ||
        !(X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE)) {
        throw Failure("the signer's certificate is not made for code signing: its key usage "
                      "lacks digitalSignature");
    }
    if ((extensions & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN)) {
        throw Failure("the signer's certificate is not made for code signing: its extended key "
                      "usage lacks codeSigning");
    }
}

CertStackPtr readCertificates(const std::string& path) {
    CertStackPtr stack(sk_X509_new_null());
    if (path.empty()) {
        return stack;
    }
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        throw Failure(opensslError("cannot read " + path));
    }
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        sk_X509_push(stack.get(), certificate);
    }
    ERR_clear_error(); // the end of the file reads as an error
    return stack;
}

} // namespace

Report verify(const std::string& bundlePath, const std::string& trustStorePath) {
    const fs::path root = fs::absolute(bundlePath).lexically_normal();
    if (!fs::is_directory(root)) {
        throw Failure("No such file or directory");
    }
    checkSealFolder(root);
    const fs::path manifestPath = root / kSealFolder / kManifestName;
    const fs::path signaturePath = root / kSealFolder / kSignatureName;
    if (!fs::exists(manifestPath) || !fs::exists(signaturePath)) {
        throw Failure("code object is not signed at all");
    }
    const std::string sealed = readFile(manifestPath);
    const std::string signature = readFile(signaturePath);

    BioPtr signatureBio(BIO_new_mem_buf(signature.data(), int(signature.size())));
    CmsPtr cms(d2i_CMS_bio(signatureBio.get(), nullptr));
    if (!cms) {
        throw Failure(opensslError("invalid signature (code or signature have been modified)"));
    }
    StorePtr store = loadTrustStore(trustStorePath);
    BioPtr content(BIO_new_mem_buf(sealed.data(), int(sealed.size())));
    if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1) {
        throw Failure(opensslError("invalid signature (code or signature have been modified)"));
    }

    const Manifest current = makeManifest(root);
    const std::vector<std::string> changes =
        differences(parseManifest(sealed), parseManifest(current.text));
    if (!changes.empty()) {
        throw Failure("a sealed resource is missing or invalid", changes);
    }

    // The signer and its chain up to the trusted root, as the verification found it.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        throw Failure("the signature must have exactly one signer");
    }
    X509* signer = sk_X509_value(signers, 0);
    sk_X509_free(signers);
    CertStackPtr bundled(CMS_get1_certs(cms.get()));
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, bundled.get()) != 1 ||
        X509_verify_cert(ctx.get()) != 1) {
        throw Failure(opensslError("the signer's certificate chain cannot be built"));
    }
    requireCodeSigningCertificate(signer);
    Report report;
    report.bundlePath = root.string();
    report.fileCount = current.fileCount;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        report.authorities.push_back(commonName(sk_X509_value(chain, i)));
    }
    return report;
}

void sign(const std::string& bundlePath, const std::string& certificatePath,
          const std::string& keyPath, const std::string& chainPath, bool force) {
    const fs::path root = fs::absolute(bundlePath).lexically_normal();
    if (!fs::is_directory(root)) {
        throw Failure("No such file or directory");
    }
    const fs::path folder = root / kSealFolder;
    if (fs::exists(folder / kSignatureName) && !force) {
        throw Failure("is already signed");
    }

    BioPtr certificateBio(BIO_new_file(certificatePath.c_str(), "r"));
    X509Ptr certificate(certificateBio
                            ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)
                            : nullptr);
    if (!certificate) {
        throw Failure(opensslError("cannot read the signing certificate " + certificatePath));
    }
    // A seal the checker would refuse is no seal.
    requireCodeSigningCertificate(certificate.get());
    BioPtr keyBio(BIO_new_file(keyPath.c_str(), "r"));
    KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        throw Failure(opensslError("cannot read the signing key " + keyPath));
    }
    CertStackPtr chain = readCertificates(chainPath);

    fs::create_directories(folder);
    fs::remove(folder / kSignatureName);
    // A seal the checker would refuse is no seal: the folder must hold the seal alone.
    checkSealFolder(root);
    const Manifest manifest = makeManifest(root);
    BioPtr content(BIO_new_mem_buf(manifest.text.data(), int(manifest.text.size())));
    CmsPtr cms(CMS_sign(certificate.get(), key.get(), chain.get(), content.get(),
                        CMS_DETACHED | CMS_BINARY));
    if (!cms) {
        throw Failure(opensslError("signing failed"));
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    if (i2d_CMS_bio(out.get(), cms.get()) != 1) {
        throw Failure(opensslError("signing failed"));
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    writeFile(folder / kManifestName, manifest.text);
    writeFile(folder / kSignatureName, std::string(data, size_t(length)));
}

} // namespace seal
