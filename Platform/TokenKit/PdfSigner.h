#pragma once

#include "CmsSignedDataBuilder.h"
#include "HttpFetcher.h"
#include "PdfSigningOptions.h"

#include <string>
#include <vector>

namespace tokenkit {

// Writes a signed copy of a PDF file: the original bytes untouched, then one incremental
// update with the signature field and widget, the signature dictionary (Adobe.PPKLite,
// adbe.pkcs7.detached) and, for long-term validation, the document security store. The input
// is streamed: it is read once, hashed while it is copied, and never held in memory whole.
// The signed file appears under the output name only when complete.
//
// Runs on the caller's thread and blocks for the token's signature and, with ltvOcsp, for the
// revocation downloads (each bounded by HttpFetcher's time-outs).
class PdfSigner {
public:
    PdfSigner(PdfSigningOptions options, Bytes signerCertificate,
              std::vector<Bytes> chainCandidates, DigestSigner signer);

    void setUseSystemTrustStore(bool use) { m_useSystemStore = use; }

    // Throws SigningError with one sentence saying what failed; nothing is left at outputPath.
    void sign(const std::string& inputPath, const std::string& outputPath);

    // Look-ups that failed without stopping the signing (for the last-error log).
    const std::vector<std::string>& notes() const { return m_notes; }

private:
    PdfSigningOptions m_options;
    Bytes m_signerCertificate;
    std::vector<Bytes> m_chainCandidates;
    DigestSigner m_signer;
    HttpFetcher m_fetcher;
    bool m_useSystemStore = true;
    std::vector<std::string> m_notes;
};

} // namespace tokenkit
