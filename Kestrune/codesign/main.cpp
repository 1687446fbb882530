// codesign: seals an application bundle with a CMS signature and reads the seal back.
//
// The same command line as the platform's code-signing tool, for the parts the updater uses:
//   codesign -d[v...] <bundle>                       check the seal and describe the signature
//   codesign -s <cert.pem> --key <key.pem> [--certs <chain.pem>] [-f] <bundle>   seal a bundle
// The description goes to standard error; with -dvv or more it names the signer and then its
// issuers in "Authority=" lines. Checking needs the trust store named by the environment
// variable CODESIGN_TRUST_STORE (a PEM file of certificate authorities); a bundle that is not
// sealed, whose files changed since, or whose signer does not chain to the store is refused
// with a non-zero exit status. Every value of the description is written on its own line with
// control characters and backslashes escaped (\n, \xNN, \\), so a bundle path or a certificate
// name cannot add a line of its own: the "Authority=" lines are the seal's signer chain and
// nothing else.
//
// The seal lives in <bundle>/Contents/_CodeSignature, which holds nothing else: CodeResources
// lists every entry of the bundle (folders, files with their SHA-256 digest, links with their
// target, each with its mode), and CodeSignature holds the detached CMS signature over that
// list.

#include "Seal.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// One value of the description, safe to put on a line of its own.
std::string escaped(const std::string& value) {
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

int usage() {
    std::cerr << "Usage: codesign -d[v...] <bundle>\n"
                 "       codesign -s <cert.pem> --key <key.pem> [--certs <chain.pem>] [-f] "
                 "<bundle>\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int verbosity = 0;
    bool display = false;
    bool force = false;
    std::string identity;
    std::string key;
    std::string chain;
    std::string bundle;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto next = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                return false;
            }
            into = args[++i];
            return true;
        };
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] == 'd' &&
            arg.find_first_not_of('v', 2) == std::string::npos) {
            display = true;
            verbosity = int(arg.size()) - 2;
        } else if (arg == "-s" || arg == "--sign") {
            if (!next(identity)) {
                return usage();
            }
        } else if (arg == "--key") {
            if (!next(key)) {
                return usage();
            }
        } else if (arg == "--certs") {
            if (!next(chain)) {
                return usage();
            }
        } else if (arg == "-f" || arg == "--force") {
            force = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else if (bundle.empty()) {
            bundle = arg;
        } else {
            return usage();
        }
    }
    if (bundle.empty() || display == !identity.empty()) {
        return usage();
    }
    try {
        if (display) {
            const char* store = std::getenv("CODESIGN_TRUST_STORE");
            if (!store || !*store) {
                std::cerr << "codesign: no trust store: set CODESIGN_TRUST_STORE\n";
                return 1;
            }
            const seal::Report report = seal::verify(bundle, store);
            std::cerr << "Executable=" << escaped(report.bundlePath) << "\n";
            std::cerr << "Format=app bundle\n";
            if (verbosity >= 2) {
                std::cerr << "Hash type=sha256\n";
                for (const std::string& authority : report.authorities) {
                    std::cerr << "Authority=" << escaped(authority) << "\n";
                }
                std::cerr << "Sealed Resources files=" << report.fileCount << "\n";
            }
            return 0;
        }
        if (key.empty()) {
            return usage();
        }
        seal::sign(bundle, identity, key, chain, force);
        std::cerr << escaped(bundle) << ": signed app bundle\n";
        return 0;
    } catch (const seal::Failure& failure) {
        std::cerr << escaped(bundle) << ": " << escaped(failure.what()) << "\n";
        for (const std::string& detail : failure.details) {
            std::cerr << escaped(detail) << "\n";
        }
        return 1;
    } catch (const std::exception& failure) {
        std::cerr << escaped(bundle) << ": " << escaped(failure.what()) << "\n";
        return 1;
    }
}
