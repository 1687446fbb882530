#pragma once

#include "Bundle.h"

#include <QString>

#include <memory>
#include <optional>

namespace Kestrune {

class ProcessCancellation;

// Reads a bundle's code-signing identity with the code-signing tool ("codesign -dvvv <bundle>",
// whose report on standard error names the signer in its first "Authority=" line). The tool's
// path and the trust store it checks against are configuration values. Both operations block
// while the tool runs: call them from a worker thread.
namespace CodeSigning {

// Whether name holds a control character or a line or paragraph separator. Such a name is
// never handed to the tool: its report is read line by line, and a line break in the bundle's
// path would let the path speak for the signer.
bool hasControlCharacters(const QString& name);

// The signer of bundle, or nothing when the report names none. Throws the process runner's
// errors when the tool cannot run or rejects the bundle (unsigned, altered, untrusted),
// PlatformError when the bundle's path holds control characters, and AUError::cancelled when
// cancellation ends the tool.
std::optional<QString>
codeSigningIdentity(const Bundle& bundle,
                    std::shared_ptr<ProcessCancellation> cancellation = nullptr);

// Whether the tool accepts bundle's signature.
bool isCodeSigned(const Bundle& bundle);

// The signer named by a report: the rest of its first line that starts with "Authority=";
// nothing when the report has no such line or is not UTF-8.
std::optional<QString> authorityFromReport(const QByteArray& report);

} // namespace CodeSigning

} // namespace Kestrune
