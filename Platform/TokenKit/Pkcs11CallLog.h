#pragma once

#include <p11-kit/pkcs11.h>

#include <string>
#include <string_view>

namespace tokenkit::detail {

// "CKR_PIN_INCORRECT" for CKR_PIN_INCORRECT; unknown values in hex.
std::string returnValueName(CK_RV rv);

// The text log of one kit operation: its name, every PKCS#11 call it made with the return
// value by name, notes, and how it ended. Nothing secret is ever passed in.
class Pkcs11CallLog {
public:
    void begin(std::string_view operation);
    // Records the call; true when rv is CKR_OK.
    bool check(const char* function, CK_RV rv);
    void note(std::string_view text);
    // Ends the log; both return the operation's result so callers can `return log.failed(..)`.
    bool failed(std::string_view reason = {});
    // Ends the log as failed with rv as the operation's answer, for a refusal the kit makes
    // itself where the module's own answer would mislead.
    bool refused(CK_RV rv, std::string_view reason);
    bool succeeded();

    CK_RV lastReturnValue() const { return m_lastRv; }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    CK_RV m_lastRv = CKR_OK;
};

} // namespace tokenkit::detail
