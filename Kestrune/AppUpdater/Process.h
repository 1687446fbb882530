#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace Kestrune {

class ProcessCancellation;

// What a finished tool left in its two output channels.
struct ProcessPipes {
    // Standard output has been read to its end by the runner, so nothing is left here, unless
    // the process asked to collect it.
    QByteArray out;
    // Everything the tool wrote to standard error, collected while it ran.
    QByteArray err;
};

// A tool to run: launch path, arguments and working folder, as a caller prepares it.
class Process {
public:
    std::optional<QString> launchPath;
    std::optional<QStringList> arguments;
    QString currentDirectory;
    // Empty: the tool inherits the caller's environment.
    QProcessEnvironment environment;
    // When given, the tool runs in a process group of its own that cancellation can kill.
    std::shared_ptr<ProcessCancellation> cancellation;
    // Hand back what the tool wrote to standard output, for tools whose answer is there. A tool
    // that writes more than standardOutputLimit bytes there is ended, and launching() throws
    // PlatformError (fileReadTooLarge).
    bool collectStandardOutput = false;
    qint64 standardOutputLimit = 16 * 1024 * 1024;
    // When given, the largest file the tool may write (RLIMIT_FSIZE): a larger write kills it
    // with SIGXFSZ.
    std::optional<qint64> fileSizeLimit;
    // When given, called on the runner's thread about every 100 ms while the tool runs. An
    // exception it throws ends the tool at once (with its process group) and reaches the caller.
    std::function<void()> monitor;

    // One line naming the tool and its arguments; an element with a space is wrapped in double
    // quotes, an empty one is written as "", a process without launch path names itself "$0".
    QString description() const;

    // Runs the tool to its end and hands back its output. Blocks the calling thread, so call it
    // from a worker thread. The tool dies with the program, also one killed outright (the
    // kernel ends it when the thread that started it goes, and that thread waits for it). Standard error is collected while the tool runs, so a tool that
    // writes a lot there cannot stall on a full pipe. The tool's standard input is empty, so a
    // tool that asks a question takes its default instead of waiting for an answer.
    // Throws PlatformError when the tool cannot be started, ProcessError when it does not exit
    // normally with status 0, AUError::cancelled when its cancellation ended it or came first.
    ProcessPipes launching();

    // After launching(): the exit status, or the signal number for a tool killed by a signal.
    int terminationStatus() const { return m_terminationStatus; }
    // After launching(): whether the tool was killed by a signal rather than exiting.
    bool terminatedBySignal() const { return m_terminatedBySignal; }

private:
    int m_terminationStatus = 0;
    bool m_terminatedBySignal = false;
};

class ProcessError : public std::exception {
public:
    enum class Kind { notExecutable, execution };

    static ProcessError notExecutable(std::optional<QString> launchPath);
    static ProcessError execution(const Process& process, std::optional<QString> standardOutput,
                                  std::optional<QString> standardError);

    Kind kind() const { return m_kind; }
    const std::optional<QString>& launchPath() const { return m_launchPath; }
    const QString& processDescription() const { return m_processDescription; }
    int terminationStatus() const { return m_terminationStatus; }
    const std::optional<QString>& standardOutput() const { return m_standardOutput; }
    const std::optional<QString>& standardError() const { return m_standardError; }

    QString errorDescription() const { return m_text; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    ProcessError(Kind kind, QString text);

    Kind m_kind;
    std::optional<QString> m_launchPath;
    QString m_processDescription;
    int m_terminationStatus = 0;
    std::optional<QString> m_standardOutput;
    std::optional<QString> m_standardError;
    QString m_text;
    QByteArray m_what;
};

} // namespace Kestrune
