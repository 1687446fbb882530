#pragma once

#include "Certificate.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tokenkit::detail {

// Reads certificates on a second thread while the caller goes on reading the token: each
// object read is a round trip to the token, each certificate read is work for the processor,
// and the two overlap. Results come back in the order the certificates were given. One
// caller thread; the object may be dropped at any time, pending work and all. When no thread
// can be started, certificates are read on the caller's thread as they are given.
class CertificateParsing {
public:
    enum class Where { SecondThread, CallerThread };

    explicit CertificateParsing(Where where = Where::SecondThread);
    ~CertificateParsing();
    CertificateParsing(const CertificateParsing&) = delete;
    CertificateParsing& operator=(const CertificateParsing&) = delete;

    void add(std::vector<unsigned char>&& der);

    // Waits for everything given; each result is what Certificate::fromDer gave for it. An
    // exception thrown while reading one is thrown here.
    std::vector<std::optional<Certificate>> finish();

private:
    void work(const std::stop_token& stop);

    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<std::vector<unsigned char>> m_pending;
    std::vector<std::optional<Certificate>> m_results;
    size_t m_given = 0;
    std::exception_ptr m_failure;
    std::jthread m_worker; // last: it starts once everything above exists; none: caller thread
};

} // namespace tokenkit::detail
