#pragma once

#include <QString>

#include <exception>

namespace Kestrune {

// The plug-in's general error vocabulary, named after the failures of asynchronous
// composition. The updater raises badInput (an archive of unknown kind) and
// invalidCallingConvention (a transfer that ended with neither file nor response).
class AUError : public std::exception {
public:
    enum class Kind {
        flatMap,
        compactMap,
        invalidCallingConvention,
        returnedSelf,
        badInput,
        cancelled,
        emptySequence,
        noWinner,
    };

    explicit AUError(Kind kind);
    // A failed mapping of value (its text form) to typeName; a namespace qualification of the
    // type name is dropped, as the text names the type alone.
    static AUError flatMap(const QString& value, const QString& typeName);
    static AUError compactMap(const QString& value, const QString& typeName);

    Kind kind() const { return m_kind; }
    QString errorDescription() const { return m_text; }
    QString debugDescription() const { return m_text; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    AUError(Kind kind, const QString& value, const QString& typeName);

    Kind m_kind;
    QString m_text;
    QByteArray m_what;
};

// An error that answers the cancellation test itself.
class CancellableError {
public:
    virtual ~CancellableError() = default;
    virtual bool isCancelled() const = 0;
};

// Whether an error handler catches every error or lets cancellations pass.
enum class CatchPolicy { allErrors, allErrorsExceptCancellation };

// Whether error means that someone cancelled the work rather than that it failed.
bool isCancelled(const std::exception_ptr& error);
bool isCancelled(const std::exception& error);

} // namespace Kestrune
