#pragma once

#include "PKCS11ValidationError.h"
#include "USBSigningManager.h"
#include "ViewController.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <optional>

// One piece of work on the token, as every screen runs it: the progress panel shows, the work
// runs on the token pool (a module may block or hang in any call, and the window must not wait
// for it), and its outcome comes back to the window's thread, where the screen is looked at
// again: it may have gone meanwhile.
template <typename Result> struct TokenJob {
    // Token pool. Takes values, never a widget; whatever it throws becomes a token error. What
    // it holds of the token is let go on the pool, and Result must hold none of it.
    std::function<Result()> work = {};
    // GUI thread, only while the screen still exists: after the panel has gone, or, when
    // keepsPanel, with the panel still up for the next step of a road, which must end it.
    std::function<void(Result)> succeeded = {};
    // GUI thread, only while the screen still exists, after the panel has gone. Without one,
    // the error alert shows the error's text.
    std::function<void(const PKCS11ValidationError&)> failed = {};
    bool keepsPanel = false;
};

namespace tokenjob {
// The steps that do not depend on the result (TokenJob.cpp), GUI thread.
// Shows "Loading…" over the screen's window.
void showPanel(QWidget* screen);
void endPanel(std::function<void()> then);
void reportFailure(const QPointer<ViewController>& screen, const PKCS11ValidationError& error,
                   const std::function<void(const PKCS11ValidationError&)>& failed);

template <typename Result> struct Outcome {
    std::optional<Result> value;
    std::optional<PKCS11ValidationError> error;
};
} // namespace tokenjob

// Starts job for screen (GUI thread). The panel always ends: after a failure, after a success
// (unless the job keeps it for the next step), and when the screen is gone by then.
template <typename Result> void runTokenJob(ViewController* screen, TokenJob<Result> job) {
    tokenjob::showPanel(screen);
    QPointer<ViewController> guard(screen);
    QtConcurrent::run(&USBSigningManager::threadPool(),
                      [work = std::move(job.work)]() -> tokenjob::Outcome<Result> {
                          try {
                              return {work(), std::nullopt};
                          } catch (...) {
                              return {std::nullopt, PKCS11ValidationError::fromException(
                                                        std::current_exception())};
                          }
                      })
        .then(qApp, [guard, succeeded = std::move(job.succeeded), failed = std::move(job.failed),
                     keepsPanel = job.keepsPanel](tokenjob::Outcome<Result> outcome) {
            if (outcome.error) {
                tokenjob::reportFailure(guard, *outcome.error, failed);
                return;
            }
            if (keepsPanel && guard) {
                succeeded(std::move(*outcome.value));
                return;
            }
            tokenjob::endPanel([guard, succeeded, value = std::move(*outcome.value)]() mutable {
                if (guard) {
                    succeeded(std::move(value));
                }
            });
        });
}
