/*
 * Runs the configured code-signing tool on a bundle and turns its report into a signer name.
 * codesign() builds the Process, adding a trust store to a copy of the system environment only
 * when one is configured. codeSigningIdentity() refuses paths with control characters before
 * launching, reads the Authority line from the tool's standard error and logs the result.
 * isCodeSigned() only asks whether the tool runs without throwing.
 */
#include "CodeSigning.h"

#include "AULog.h"
#include "KestruneConfiguration.h"
#include "PlatformError.h"
#include "Process.h"

#include <QStringDecoder>

#include <algorithm>

namespace Kestrune::CodeSigning {

namespace {

// The updater's diagnostics all come from its own unit.
const QString kUpdaterFile = QStringLiteral("AppUpdater.cpp");

// The verbosity flag comes before the bundle path. When no trust store is configured, the
// environment is left as the Process default.
Process codesign(const QString& verbosity, const Bundle& bundle) {
    Process process;
    process.launchPath = KestruneConfiguration::path(KestruneConfiguration::codesignToolPathKey);
    process.arguments = QStringList{verbosity, bundle.bundlePath()};
    const QString trustStore =
        KestruneConfiguration::path(KestruneConfiguration::codeSigningTrustStoreKey);
    if (!trustStore.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CODESIGN_TRUST_STORE"), trustStore);
        process.environment = environment;
    }
    return process;
}

// Example: a signer X is shown as Optional("X"), and no signer as nil.
QString optionalForm(const std::optional<QString>& value) {
    return value ? QStringLiteral("Optional(\"%1\")").arg(*value) : QStringLiteral("nil");
}

} // namespace

// Example: '\n' falls under Other_Control and U+2028 under Separator_Line, so either one marks the
// name.
bool hasControlCharacters(const QString& name) {
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line ||
               category == QChar::Separator_Paragraph;
    });
}

std::optional<QString> authorityFromReport(const QByteArray& report) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(report);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    static const QString prefix = QStringLiteral("Authority=");
    // Empty lines are skipped, and the first match wins. A report with Authority=A followed by
    // Authority=B yields A.
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size());
        }
    }
    return std::nullopt;
}

std::optional<QString> codeSigningIdentity(const Bundle& bundle,
                                           std::shared_ptr<ProcessCancellation> cancellation) {
    if (hasControlCharacters(bundle.bundlePath())) {
        QString shown = bundle.bundlePath();
        // Each offending character becomes '?', so the error message shows the path on one line. A
        // lone QChar is tested by wrapping it in a string.
        for (QChar& c : shown) {
            if (hasControlCharacters(QString(c))) {
                c = u'?';
            }
        }
        throw PlatformError(PlatformError::cocoaDomain, PlatformError::fileReadInvalidFileName,
                            QStringLiteral("The code-signing identity of %1 is not read: its "
                                           "path holds control characters.")
                                .arg(shown));
    }
    Process process = codesign(QStringLiteral("-dvvv"), bundle);
    process.cancellation = std::move(cancellation);
    const ProcessPipes pipes = process.launching();
    // The tool writes its signing report to standard error, not standard output, so that is the
    // stream parsed.
    const std::optional<QString> result = authorityFromReport(pipes.err);
    aulog({QStringLiteral("result ") + optionalForm(result)}, kUpdaterFile,
          QStringLiteral("codeSigningIdentity()"));
    return result;
}

bool isCodeSigned(const Bundle& bundle) {
    try {
        // Any exception counts as unsigned, including the tool failing to launch. The output is
        // discarded.
        codesign(QStringLiteral("-dv"), bundle).launching();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace Kestrune::CodeSigning
