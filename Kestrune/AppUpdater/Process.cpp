#include "Process.h"

#include "AUError.h"
#include "PlatformError.h"
#include "ProcessCancellation.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Kestrune {

namespace {

QString written(const QString& element) {
    if (element.isEmpty()) {
        return QStringLiteral("\"\"");
    }
    if (element.contains(u' ')) {
        return u'"' + element + u'"';
    }
    return element;
}

std::optional<QString> utf8Text(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

QString Process::description() const {
    QStringList elements{launchPath.value_or(QStringLiteral("$0"))};
    if (arguments) {
        elements += *arguments;
    }
    QStringList out;
    for (const QString& element : elements) {
        out.append(written(element));
    }
    return out.join(u' ');
}

ProcessPipes Process::launching() {
    if (cancellation && cancellation->isCancelled()) {
        throw AUError(AUError::Kind::cancelled);
    }
    QProcess process;
    process.setProgram(launchPath.value_or(QString()));
    process.setArguments(arguments.value_or(QStringList()));
    if (!currentDirectory.isEmpty()) {
        process.setWorkingDirectory(currentDirectory);
    }
    if (!environment.isEmpty()) {
        process.setProcessEnvironment(environment);
    }
    // The tools must never wait for an answer on standard input (unzip asks before it
    // overwrites); an empty input makes them take their default.
    process.setStandardInputFile(QProcess::nullDevice());
    // The tool must not outlive the program: a program killed outright (SIGKILL, a crash)
    // cannot end its tools itself, so the kernel does it. The parent check closes the window in
    // which the program died before the request was made. Only async-signal-safe calls here.
    const pid_t parent = ::getpid();
    const bool ownGroup = cancellation != nullptr || monitor || collectStandardOutput;
    const rlim_t sizeLimit = fileSizeLimit ? rlim_t(std::max<qint64>(*fileSizeLimit, 0))
                                           : RLIM_INFINITY;
    process.setChildProcessModifier([parent, ownGroup, sizeLimit] {
        if (ownGroup) {
            ::setpgid(0, 0);
        }
        if (sizeLimit != RLIM_INFINITY) {
            const struct rlimit limit {sizeLimit, sizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // An ignored SIGXFSZ would stay ignored across exec: the tool would go on writing
            // into files cut at the limit instead of stopping.
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            ::sigaction(SIGXFSZ, &fallback, nullptr);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
    });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        const QString path = launchPath.value_or(QString());
        const int code = QFileInfo::exists(path) ? PlatformError::fileReadUnknown
                                                 : PlatformError::fileNoSuchFile;
        throw PlatformError(PlatformError::cocoaDomain, code,
                            QStringLiteral("The tool %1 could not be started: %2")
                                .arg(written(path), process.errorString()));
    }
    if (cancellation && !cancellation->attach(process.processId())) {
        process.waitForFinished(-1);
        throw AUError(AUError::Kind::cancelled);
    }
    // QProcess drains both channels into its own buffers while we wait, so neither pipe can
    // fill up and stall the tool.
    const auto tooMuchOutput = [this] {
        return PlatformError(PlatformError::cocoaDomain, PlatformError::fileReadTooLarge,
                             QStringLiteral("The tool %1 wrote more than %2 bytes.")
                                 .arg(description())
                                 .arg(standardOutputLimit));
    };
    if (monitor || collectStandardOutput) {
        while (!process.waitForFinished(100)) {
            try {
                if (collectStandardOutput && process.bytesAvailable() > standardOutputLimit) {
                    throw tooMuchOutput();
                }
                if (monitor) {
                    monitor();
                }
            } catch (...) {
                const pid_t pid = pid_t(process.processId());
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                process.waitForFinished(-1);
                if (cancellation) {
                    cancellation->detach();
                }
                throw;
            }
        }
    } else {
        process.waitForFinished(-1);
    }
    if (cancellation) {
        cancellation->detach();
        if (cancellation->isCancelled()) {
            throw AUError(AUError::Kind::cancelled);
        }
    }
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    if (collectStandardOutput && out.size() > standardOutputLimit) {
        throw tooMuchOutput();
    }
    m_terminationStatus = process.exitCode();
    m_terminatedBySignal = process.exitStatus() != QProcess::NormalExit;
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        // Otherwise consumed: what the tool said there is of no use.
        return {collectStandardOutput ? out : QByteArray(), err};
    }
    throw ProcessError::execution(*this, QString(), utf8Text(err));
}

ProcessError::ProcessError(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_what(m_text.toUtf8()) {}

ProcessError ProcessError::notExecutable(std::optional<QString> launchPath) {
    ProcessError error(Kind::notExecutable,
                       launchPath ? QStringLiteral("File not executable: ") + *launchPath
                                  : QStringLiteral("No launch path specified"));
    error.m_launchPath = std::move(launchPath);
    return error;
}

ProcessError ProcessError::execution(const Process& process, std::optional<QString> standardOutput,
                                     std::optional<QString> standardError) {
    ProcessError error(Kind::execution, QStringLiteral("Failed executing: `%1` (%2).")
                                            .arg(process.description())
                                            .arg(process.terminationStatus()));
    error.m_processDescription = process.description();
    error.m_terminationStatus = process.terminationStatus();
    error.m_standardOutput = std::move(standardOutput);
    error.m_standardError = std::move(standardError);
    return error;
}

} // namespace Kestrune
