#pragma once

#include "Certificate.h"

#include <QString>

// Writes a signed copy of the PDF at inputFilePath to outputFilePath (which must not exist)
// with the token certificate: detached CMS, the ICP-Brasil AD-RB policy, the chain with its
// root, a visible box at the top right of page 1 unless isInvisibleSignature, and revocation
// data when isLtvEnabled. Prints the outcome on standard output and returns it.
//
// Blocks for the token's signature and, with LTV, for the revocation downloads (bounded
// time-outs): callers on the GUI thread run it as a job.
bool signPDF(const tokenkit::Certificate& certificate, const QString& inputFilePath,
             const QString& outputFilePath, bool isInvisibleSignature, bool isLtvEnabled);
