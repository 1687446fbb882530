// Signs a generated PDF of a few hundred megabytes and reports wall time and peak memory
// beside the floor on the same file (one read pass with SHA-256 plus one write pass) and, when
// installed, `pdfsig -add-signature` and `podofosign`. Each contender runs in its own child
// process so that its peak resident size is its own; the rounds interleave the contenders, and
// each figure is reported as min and median with its ratio to the floor's.
//
//     bench_PdfSigner [size-in-MB (300)] [work folder (a temporary one)] [rounds (5)]

#include "BenchRounds.h"
#include "OpenSslSupport.h"
#include "PdfSigner.h"
#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace tokenkit;

namespace {

// ok is true only for exit status 0; peakKiB comes from ru_maxrss, in KiB on Linux.
struct Measure {
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
};

// The clock starts before the fork, so the wall time includes starting the child. wait4 gives
// rusage for that single child, which keeps each contender's peak resident size apart from the
// parent's and the others'.
Measure measureOnce(const std::function<int()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // _exit hands work()'s result back as the exit status without running the parent's exit
    // handlers.
    if (pid == 0)
        _exit(work());
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Runs inside the forked child and replaces it with the program; 127 comes back only when exec
// fails, which measureOnce reports as a failed run.
int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp(args[0], args.data());
    return 127;
}

// True only for exit status 0; callers put paths in single quotes for the shell.
bool runQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Pages with incompressible content streams (comment lines), a classic xref table. False, with
// the reason on standard error, when the file cannot be written.
bool generatePdf(const std::string& path, size_t megabytes) {
    // For 300 MB: 300·1024·1024 / 262144 = 1200 pages. Objects are numbered 1 catalog, 2 page
    // tree, 3 font, then page 4+2i and its contents 5+2i.
    const size_t streamSize = 256 * 1024;
    const size_t pages = megabytes * 1024 * 1024 / streamSize;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "bench_PdfSigner: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::vector<long> offsets;
    // The object number is the count of offsets after the push, so numbers follow writing order
    // from 1; the Kids list and /Contents references rely on that order.
    auto object = [&](const std::string& body) {
        offsets.push_back(std::ftell(f));
        std::fprintf(f, "%zu 0 obj\n%s\nendobj\n", offsets.size(), body.c_str());
    };
    std::fputs("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", f);
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pages; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Random bytes at half the stream size give hex as long as streamSize; each 100-character step
    // keeps 98 digits behind a '%' and ends with '\n', so every line is 100 bytes. 262144 hex
    // digits yield 2621 lines, and the last 44 are dropped.
    std::vector<unsigned char> random(streamSize / 2);
    for (size_t i = 0; i < pages; ++i) {
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
               std::to_string(5 + 2 * i) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        RAND_bytes(random.data(), int(random.size()));
        std::string content = "BT /F1 24 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
        const std::string hex = toHex(random);
        for (size_t at = 0; at + 100 <= hex.size(); at += 100)
            content += "%" + hex.substr(at, 98) + "\n";
        // Written directly rather than through object() because of the stream keyword; /Length is
        // the exact byte count of content.
        offsets.push_back(std::ftell(f));
        std::fprintf(f, "%zu 0 obj\n<< /Length %zu >>\nstream\n", offsets.size(), content.size());
        std::fwrite(content.data(), 1, content.size(), f);
        std::fputs("\nendstream\nendobj\n", f);
    }
    const long xref = std::ftell(f);
    // Entry 0 heads the free list; every entry is 20 bytes with its CR LF, and /Size counts that
    // extra entry.
    std::fprintf(f, "xref\n0 %zu\n0000000000 65535 f\r\n", offsets.size() + 1);
    for (long offset : offsets)
        std::fprintf(f, "%010ld 00000 n\r\n", offset);
    std::fprintf(f, "trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n",
                 offsets.size() + 1, xref);
    // ferror is read before fclose, and fclose flushes, so a failure in either step is reported.
    const bool written = !std::ferror(f);
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "bench_PdfSigner: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Reads in 1 MiB chunks, hashing and copying each, then fsyncs so the time includes putting the
// copy on disk. The digest is discarded; only its cost matters. A short write returns 1.
int floorPass(const std::string& in, const std::string& out) {
    const int fi = open(in.c_str(), O_RDONLY);
    const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; (n = read(fi, buffer.data(), buffer.size())) > 0;) {
        EVP_DigestUpdate(ctx, buffer.data(), size_t(n));
        if (write(fo, buffer.data(), size_t(n)) != n)
            return 1;
    }
    unsigned char digest[32];
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    EVP_MD_CTX_free(ctx);
    fsync(fo);
    close(fo);
    close(fi);
    return 0;
}

Bytes readBytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray all = f.readAll();
    return Bytes(all.begin(), all.end());
}

} // namespace

// A size that is not a number reads as 0 and gets the usage text; a rounds value below 5 is raised
// by InterleavedRounds.
int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 300;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : bench::InterleavedRounds::kMinimumRounds;
    if (megabytes < 1) {
        std::fprintf(stderr, "usage: bench_PdfSigner [size-in-MB (300)] [work folder (\"\": a "
                             "temporary one)] [rounds (5)]\n");
        return 2;
    }
    QTemporaryDir temporary;
    // An empty folder argument chooses the temporary directory, which is created in either case
    // and removed with its contents when main returns.
    const std::string dir =
        argc > 2 && argv[2][0] != '\0' ? argv[2] : temporary.path().toStdString();
    const std::string input = dir + "/large.pdf";

    if (!QFileInfo(QString::fromStdString(dir)).isDir()) {
        std::fprintf(stderr, "bench_PdfSigner: the work folder %s does not exist\n", dir.c_str());
        return 2;
    }

    std::printf("generating %ld MB PDF in %s ...\n", megabytes, dir.c_str());
    if (!generatePdf(input, size_t(megabytes)))
        return 2;
    const qmtest::TestPki pki;
    const qmtest::PkiIdentity& who = pki.signerDigitalSignature();

    std::vector<std::pair<std::string, std::function<int()>>> contenders;
    contenders.emplace_back("floor (read+SHA-256+write)",
                            [&] { return floorPass(input, dir + "/floor.pdf"); });
    // The callback receives a SHA-256 digest; with PKCS#1 padding and the digest type set,
    // EVP_PKEY_sign puts the DigestInfo in front itself. 512 bytes cover keys up to 4096 bits.
    contenders.emplace_back("TokenKit PdfSigner", [&] {
        nlohmann::json options = {
            {"filter", "Adobe.PPKLite"},
            {"subFilter", "adbe.pkcs7.detached"},
            {"ltvOcsp", false},
            {"signingCertificateV2", 1},
            {"policyId", {{"id", "2.16.76.1.7.1.11.1.1"}}},
            {"includeRootCert", true},
            {"appearance", {{"text", {"Digitally signed by: cert_cn", "current_dt"}}}}};
        EVP_PKEY* key = who.key.get();
        PdfSigner signer(
            PdfSigningOptions::fromJson(options), readBytes(who.certDerPath),
            {readBytes(pki.intermediate().certDerPath), readBytes(pki.root().certDerPath)},
            [key](const Bytes& digest) {
                EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
                EVP_PKEY_sign_init(ctx);
                EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
                EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
                size_t size = 512;
                Bytes out(size);
                EVP_PKEY_sign(ctx, out.data(), &size, digest.data(), digest.size());
                out.resize(size);
                EVP_PKEY_CTX_free(ctx);
                return out;
            });
        signer.setUseSystemTrustStore(false);
        try {
            const std::string output = dir + "/tokenkit.pdf";
            // Removing the previous round's output lets every round write a fresh file.
            std::remove(output.c_str()); // the signer never overwrites
            signer.sign(input, output);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    });

    const std::string nss = dir + "/nssdb";
    const std::string p12 = dir + "/signer.p12";
    // pdfsig joins only if the tools exist and an NSS database can be built: the key and
    // certificate are exported as PKCS#12 with the password bench, an empty-password database is
    // created and the file imported under the nickname signer, which -nick names. The && chain
    // stops at the first failing step.
    if (!QStandardPaths::findExecutable("pdfsig").isEmpty() &&
        !QStandardPaths::findExecutable("certutil").isEmpty() &&
        QDir().mkpath(QString::fromStdString(nss)) &&
        runQuietly("openssl pkcs12 -export -passout pass:bench -name signer -inkey '" +
                   who.keyPemPath.toStdString() + "' -in '" + who.certPemPath.toStdString() +
                   "' -out '" + p12 + "'") &&
        runQuietly("certutil -N -d sql:'" + nss + "' --empty-password") &&
        runQuietly("pk12util -i '" + p12 + "' -d sql:'" + nss + "' -W bench")) {
        // The lambdas capture main's locals by reference; they stay alive until the rounds end.
        contenders.emplace_back("pdfsig -add-signature", [&] {
            const std::string output = dir + "/pdfsig.pdf";
            std::remove(output.c_str());
            return runProgram({"pdfsig", "-nssdir", "sql:" + nss, "-add-signature", "-nick",
                               "signer", input, output});
        });
    } else {
        std::printf("pdfsig (with certutil and pk12util) not available: left out\n");
    }
    if (!QStandardPaths::findExecutable("podofosign").isEmpty()) {
        contenders.emplace_back("podofosign", [&] {
            const std::string output = dir + "/podofo.pdf";
            std::remove(output.c_str());
            return runProgram({"podofosign", "-in", input, "-out", output, "-cert",
                               who.certPemPath.toStdString(), "-pkey",
                               who.keyPemPath.toStdString()});
        });
    } else {
        std::printf("podofosign not available: left out\n");
    }

    // One unrecorded run of each: the outputs' first allocation on disk, and a contender that
    // cannot sign this file at all is left out with a note (the floor and ours must work).
    bench::InterleavedRounds interleaved(rounds, {{"wall", "ms"}, {"peak", "MB"}});
    // Order matters: the floor comes first and so becomes the anchor of the ratios, and indices 0
    // and 1 are the floor and TokenKit, which must succeed.
    for (size_t i = 0; i < contenders.size(); ++i) {
        const std::string& name = contenders[i].first;
        const std::function<int()>& work = contenders[i].second;
        if (!measureOnce(work).ok) {
            if (i < 2) {
                std::fprintf(stderr, "bench_PdfSigner: %s failed\n", name.c_str());
                return 1;
            }
            std::printf("%s failed on this file: left out\n", name.c_str());
            continue;
        }
        // name and the std::function are copied into the closure; a failure in any round ends the
        // whole benchmark.
        interleaved.add(name, [name, work] {
            const Measure m = measureOnce(work);
            if (!m.ok) {
                std::fprintf(stderr, "bench_PdfSigner: %s failed in a round\n", name.c_str());
                std::exit(1);
            }
            // Values follow the declared figures: milliseconds, then KiB / 1024 as MB.
            return bench::Sample{m.seconds * 1000.0, double(m.peakKiB) / 1024.0};
        });
    }
    interleaved.run();

    // The real file size in whole MB, truncated, which can differ from the size asked for.
    const long inputMB = long(QFile(QString::fromStdString(input)).size() / (1024 * 1024));
    std::printf("\n");
    interleaved.report(std::to_string(inputMB) +
                       " MB input, wall time and peak resident memory of each child process");
    std::printf("bench run time %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return 0;
}
