// The login half of the module list: from a row's "Login" button to the certificate list.
// The token check and the login with listing each run as one job on the token manager's thread
// pool behind the progress panel; their results come back to the GUI thread, where the screen
// is looked at again (it may have been replaced meanwhile). A job never ends in an exception:
// whatever it meets comes back as an error, so that the panel always comes down.

#include "USBTokenProviderListController.h"

#include "NavigationController.h"
#include "PKCS11ValidationError.h"
#include "ProgressOverlay.h"
#include "QMError.h"
#include "QMProgressHUD.h"
#include "QMTextPopupController.h"
#include "ScreenHelpers.h"
#include "SecretText.h"
#include "StringHelpers.h"
#include "TokenError.h"
#include "USBCertificatesListViewController.h"
#include "USBSigningManager.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>

namespace {

// The already-listed path never uses it: the token manager re-lists without logging in.
constexpr QStringView kListedSessionPin = u"0000";

QString loadingText() {
    return QMString::localized(QStringLiteral("sign.mobile.common.loading"));
}

struct TokenCheckResult {
    bool screenGone = false;
    bool certificatesVisible = false;
    QMErrorPtr error;
};

struct LoginResult {
    std::optional<PKCS11ValidationError> error;
    QList<USBCertificateItem> items;
};

} // namespace

void USBTokenProviderListController::loginButtonPressed(QAbstractButton* sender) {
    QMProgressHUD::show(nullptr, loadingText());
    const int row = sender ? sender->property("tag").toInt() : -1;
    if (row < 0 || row >= m_tokenProviderItems.size()) {
        QMProgressHUD::dismiss();
        return;
    }
    const USBTokenProviderItem item = m_tokenProviderItems.at(row);
    const std::weak_ptr<USBSigningManager> weakManager = m_usbSigningManager;
    QPointer<USBTokenProviderListController> self(this);

    QtConcurrent::run(&USBSigningManager::threadPool(), [weakManager, path = item.dylibPath] {
        // Pool thread: the manager (and with it the screen's token) only while the screen lives.
        TokenCheckResult result;
        try {
            const std::shared_ptr<USBSigningManager> manager = weakManager.lock();
            if (!manager) {
                result.screenGone = true;
                return result;
            }
            result.certificatesVisible = manager->checkToken(path).second;
        } catch (...) {
            result.error =
                qmErrorFromToken(PKCS11ValidationError::fromException(std::current_exception()));
        }
        return result;
    }).then(qApp, [self, item](const TokenCheckResult& result) {
        if (result.error) {
            dismissProgressOverlay(QPointer<ViewController>(self.data()), result.error);
            return;
        }
        if (self && !result.screenGone && result.certificatesVisible) {
            // On to the listing under the same panel: hidden and shown again, it would have a
            // screen reader say "Loading" twice.
            self->login(item, SecretText(kListedSessionPin));
            return;
        }
        ProgressOverlay::dismiss([self, item, result] {
            if (self && !result.screenGone) {
                self->showPinPopup(item);
            }
        });
    });
}

void USBTokenProviderListController::showPinPopup(const USBTokenProviderItem& item) {
    if (m_passwordPopup) {
        m_passwordPopup->dismissCard();
    }
    auto* popup = new QMTextPopupController;
    m_passwordPopup = popup;
    popup->shouldIgnoreViewDismiss = true;
    popup->isTextFieldCanbeEmpty = false;
    popup->setTitle(QStringLiteral("Enter User Pin"));
    popup->textField()->setEchoMode(QLineEdit::Password);
    popup->textField()->setPlaceholderText(QMString::localized(QStringLiteral("Enter User Pin")));
    // A hint only: the token judges the PIN.
    popup->showFooterMsg(QStringLiteral("PIN length must be 6 - 32"));
    popup->didCancelled = [] {};
    QPointer<USBTokenProviderListController> self(this);
    QPointer<QMTextPopupController> card(popup);
    popup->didEndEditingWithSecret = [self, card, item](const SecretText& pin) {
        if (!self) {
            return;
        }
        // Sent once: a second Return before the token answers, or after it refused the PIN,
        // would use up another of the token's tries with the same PIN.
        if (card) {
            card->holdTextUntilEdited();
        }
        self->login(item, pin);
    };
    popup->present(this);
}

void USBTokenProviderListController::login(const USBTokenProviderItem& item,
                                           const SecretText& pin) {
    QMProgressHUD::show(nullptr, loadingText());
    const std::weak_ptr<USBSigningManager> weakManager = m_usbSigningManager;
    QPointer<USBTokenProviderListController> self(this);
    // The job's own copy, overwritten as soon as the job is done with it.
    auto jobPin = std::make_shared<SecretText>(pin);

    QtConcurrent::run(&USBSigningManager::threadPool(), [weakManager, path = item.dylibPath,
                                                         jobPin]() mutable {
        // Pool thread.
        LoginResult result;
        try {
            if (const std::shared_ptr<USBSigningManager> manager = weakManager.lock()) {
                const auto dictionaries = jobPin->withUtf8([&](std::string_view pinBytes) {
                    return manager->loginAndListCertificates(path, pinBytes);
                });
                for (const auto& dictionary : dictionaries) {
                    result.items.append(
                        USBCertificateItem{dictionary.value(QStringLiteral("name")),
                                           dictionary.value(QStringLiteral("detail")),
                                           dictionary.value(QStringLiteral("chainHexString"))});
                }
            }
        } catch (...) {
            result.error = PKCS11ValidationError::fromException(std::current_exception());
        }
        jobPin.reset();
        return result;
    }).then(qApp, [self, item](const LoginResult& result) {
        if (result.error && result.error->kind() == PKCS11ValidationError::Kind::invalidPin) {
            // A PIN the token judged wrong: the card says so, and the user may try again.
            ProgressOverlay::dismiss([self] {
                if (self && self->m_passwordPopup) {
                    self->m_passwordPopup->shake();
                    self->m_passwordPopup->showFooterMsg(QStringLiteral("Invalid PIN"));
                }
            });
            return;
        }
        if (result.error) {
            // Anything else (a locked PIN, a token that is gone, a module that failed) is not
            // the PIN's fault and must not read as such; the card stays for another try, with
            // the same PIN if the user likes.
            if (self && self->m_passwordPopup) {
                self->m_passwordPopup->releaseHeldText();
            }
            dismissProgressOverlay(QPointer<ViewController>(self.data()),
                                   qmErrorFromToken(*result.error));
            return;
        }
        if (self && self->m_passwordPopup) {
            self->m_passwordPopup->dismissCard(true);
        }
        ProgressOverlay::dismiss([self, item, items = result.items] {
            if (self) {
                self->showCertificates(item, items);
            }
        });
    });
}

void USBTokenProviderListController::showCertificates(const USBTokenProviderItem& item,
                                                      const QList<USBCertificateItem>& items) {
    auto* certificates = new USBCertificatesListViewController;
    certificates->setCertificatesArray(items);
    certificates->setUsbSignManager(m_usbSigningManager);
    certificates->setTitle(item.manufacturerName);
    if (NavigationController* navigation = navigationController()) {
        navigation->pushViewController(certificates);
    } else {
        delete certificates;
    }
}
