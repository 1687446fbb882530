/*
 * Builds the texts that AUError carries and decides whether a caught error means cancelled work
 * rather than failure. Each constructor fixes the text once and keeps a UTF-8 copy, so what()
 * hands out a pointer that lives as long as the error. The exception_ptr overload of isCancelled
 * rethrows and passes any std::exception to the other overload, which tries the AUError kind, then
 * CancellableError, then known platform domain and code pairs.
 */
#include "AUError.h"

#include "PlatformError.h"

namespace Kestrune {

namespace {

QString textFor(AUError::Kind kind) {
    switch (kind) {
    case AUError::Kind::invalidCallingConvention:
        return QStringLiteral(
            "A closure was called with an invalid calling convention, probably (nil, nil)");
    case AUError::Kind::returnedSelf:
        return QStringLiteral("A promise handler returned itself");
    case AUError::Kind::badInput:
        return QStringLiteral("Bad input was provided to a Promise function");
    case AUError::Kind::cancelled:
        return QStringLiteral("The asynchronous sequence was cancelled");
    case AUError::Kind::emptySequence:
        return QStringLiteral("The first or last element was requested for an empty sequence");
    case AUError::Kind::noWinner:
        return QStringLiteral("All thenables passed to race() were rejected");
    // These two kinds get an empty text here; their texts come only from the three-argument
    // constructor.
    case AUError::Kind::flatMap:
    case AUError::Kind::compactMap:
        break;
    }
    return {};
}

QString unqualified(const QString& typeName) {
    // "Kestrune::Release" has its last "::" at index 8, so mid(10) gives "Release"; a name without
    // "::" is returned whole.
    const qsizetype colons = typeName.lastIndexOf(QStringLiteral("::"));
    return colons < 0 ? typeName : typeName.mid(colons + 2);
}

} // namespace

AUError::AUError(Kind kind)
    : m_kind(kind)
    , m_text(textFor(kind))
    , m_what(m_text.toUtf8()) {}

AUError::AUError(Kind kind, const QString& value, const QString& typeName)
    : m_kind(kind)
    , m_text(
          QStringLiteral("Could not `%1<%2>`: %3")
              .arg(kind == Kind::flatMap ? QStringLiteral("flatMap") : QStringLiteral("compactMap"),
                   unqualified(typeName), value))
    , m_what(m_text.toUtf8()) {}

AUError AUError::flatMap(const QString& value, const QString& typeName) {
    return AUError(Kind::flatMap, value, typeName);
}

AUError AUError::compactMap(const QString& value, const QString& typeName) {
    return AUError(Kind::compactMap, value, typeName);
}

bool isCancelled(const std::exception& error) {
    if (const auto* au = dynamic_cast<const AUError*>(&error)) {
        if (au->kind() == AUError::Kind::cancelled) {
            return true;
        }
    }
    // A CancellableError's own answer is final, even false, so it never reaches the platform
    // checks below.
    if (const auto* cancellable = dynamic_cast<const CancellableError*>(&error)) {
        return cancellable->isCancelled();
    }
    if (const auto* platform = dynamic_cast<const PlatformError*>(&error)) {
        if (platform->domain() == PlatformError::urlDomain &&
            platform->code() == PlatformError::cancelled) {
            return true;
        }
        if (platform->domain() == PlatformError::cocoaDomain &&
            platform->code() == PlatformError::userCancelled) {
            return true;
        }
        if (platform->domain() == QLatin1String("SKErrorDomain") && platform->code() == 2) {
            return true;
        }
    }
    return false;
}

bool isCancelled(const std::exception_ptr& error) {
    // A null pointer counts as no cancellation.
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isCancelled(e);
    } catch (...) {
        return false;
    }
}

} // namespace Kestrune
