#include "CertificateParsing.h"

#include <system_error>

namespace tokenkit::detail {

namespace {

// Waking the worker is a system call and a thread switch, which cost about what reading one
// certificate does: it is woken for a batch, and by finish() for the rest.
constexpr size_t kBatch = 16;

} // namespace

CertificateParsing::CertificateParsing(Where where) {
    if (where == Where::CallerThread)
        return;
    try {
        m_worker = std::jthread([this](const std::stop_token& stop) { work(stop); });
    } catch (const std::system_error&) {
        // Out of threads: the listing still goes on, reading each certificate as it comes.
    }
}

// The worker's destructor asks it to stop, which wakes its wait, and joins it.
CertificateParsing::~CertificateParsing() = default;

void CertificateParsing::add(std::vector<unsigned char>&& der) {
    if (!m_worker.joinable()) {
        m_results.push_back(Certificate::fromDer(std::move(der)));
        ++m_given;
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(der));
        ++m_given;
        wake = m_pending.size() >= kBatch;
    }
    if (wake)
        m_changed.notify_all();
}

std::vector<std::optional<Certificate>> CertificateParsing::finish() {
    std::unique_lock lock(m_mutex);
    m_changed.notify_all(); // the last, smaller batch
    m_changed.wait(lock, [this] { return m_results.size() == m_given || m_failure; });
    if (m_failure)
        std::rethrow_exception(m_failure);
    return std::move(m_results);
}

void CertificateParsing::work(const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    while (m_changed.wait(lock, stop, [this] { return !m_pending.empty(); })) {
        std::vector<unsigned char> der = std::move(m_pending.front());
        m_pending.pop_front();
        lock.unlock();
        std::optional<Certificate> certificate;
        std::exception_ptr failure;
        try {
            certificate = Certificate::fromDer(std::move(der));
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) {
            m_failure = failure;
        } else {
            m_results.push_back(std::move(certificate));
        }
        m_changed.notify_all();
        if (m_failure)
            return;
    }
}

} // namespace tokenkit::detail
