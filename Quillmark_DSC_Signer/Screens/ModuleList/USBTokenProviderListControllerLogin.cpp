// The login half of the module list: from a row's "Login" button to the certificate list.
// The token check and the login with listing each run as one token job (TokenJob.h).

#include "USBTokenProviderListController.h"

#include "NavigationController.h"
#include "PKCS11ValidationError.h"
#include "ProgressOverlay.h"
#include "QMError.h"
#include "QMTextPopupController.h"
#include "SecretText.h"
#include "StringHelpers.h"
#include "TokenError.h"
#include "TokenJob.h"
#include "USBCertificatesListViewController.h"
#include "USBSigningManager.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>

#include <memory>

namespace {

// The already-listed path never uses it: the token manager re-lists without logging in.
constexpr QStringView kListedSessionPin = u"0000";

} // namespace

void USBTokenProviderListController::loginButtonPressed(QAbstractButton* sender) {
    const int row = sender ? sender->property("tag").toInt() : -1;
    if (row < 0 || row >= m_tokenProviderItems.size()) {
        return;
    }
    const USBTokenProviderItem item = m_tokenProviderItems.at(row);
    TokenJob<bool> check;
    check.work = [manager = std::weak_ptr<USBSigningManager>(m_usbSigningManager),
                  path = item.dylibPath] {
        const std::shared_ptr<USBSigningManager> locked = manager.lock();
        return locked && locked->checkToken(path).second;
    };
    // On to the listing under the same panel: hidden and shown again, it would have a screen
    // reader say "Loading" twice.
    check.keepsPanel = true;
    check.succeeded = [this, item](bool certificatesVisible) {
        if (certificatesVisible) {
            login(item, SecretText(kListedSessionPin));
            return;
        }
        QPointer<USBTokenProviderListController> self(this);
        ProgressOverlay::dismiss([self, item] {
            if (self) {
                self->showPinPopup(item);
            }
        });
    };
    runTokenJob(this, std::move(check));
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
    const std::weak_ptr<USBSigningManager> weakManager = m_usbSigningManager;
    // The job's own copy, overwritten as soon as the job is done with it.
    auto jobPin = std::make_shared<SecretText>(pin);
    TokenJob<QList<USBCertificateItem>> job;
    job.work = [weakManager, path = item.dylibPath, jobPin]() mutable {
        const auto wipe = qScopeGuard([&jobPin] { jobPin.reset(); });
        QList<USBCertificateItem> items;
        if (const std::shared_ptr<USBSigningManager> manager = weakManager.lock()) {
            const auto dictionaries = jobPin->withUtf8([&](std::string_view pinBytes) {
                return manager->loginAndListCertificates(path, pinBytes);
            });
            for (const auto& dictionary : dictionaries) {
                items.append(
                    USBCertificateItem{dictionary.value(QStringLiteral("name")),
                                       dictionary.value(QStringLiteral("detail")),
                                       dictionary.value(QStringLiteral("chainHexString"))});
            }
        }
        return items;
    };
    jobPin.reset();
    // The card goes as the panel does, and the list follows.
    job.keepsPanel = true;
    job.succeeded = [this, item](const QList<USBCertificateItem>& items) {
        if (m_passwordPopup) {
            m_passwordPopup->dismissCard(true);
        }
        QPointer<USBTokenProviderListController> self(this);
        ProgressOverlay::dismiss([self, item, items] {
            if (self) {
                self->showCertificates(item, items);
            }
        });
    };
    job.failed = [this](const PKCS11ValidationError& error) {
        if (error.kind() != PKCS11ValidationError::Kind::invalidPin) {
            // Anything else (a locked PIN, a token that is gone, a module that failed) is not
            // the PIN's fault and must not read as such; the card stays for another try, with
            // the same PIN if the user likes.
            if (m_passwordPopup) {
                m_passwordPopup->releaseHeldText();
            }
            showErrorAlert(qmErrorFromToken(error));
            return;
        }
        // A PIN the token judged wrong: the card says so, and the user may try again.
        if (m_passwordPopup) {
            m_passwordPopup->shake();
            m_passwordPopup->showFooterMsg(QStringLiteral("Invalid PIN"));
        }
    };
    runTokenJob(this, std::move(job));
}

void USBTokenProviderListController::showCertificates(const USBTokenProviderItem& item,
                                                      const QList<USBCertificateItem>& items) {
    auto* certificates = new USBCertificatesListViewController;
    certificates->setCertificatesArray(items);
    certificates->setUsbSignManager(m_usbSigningManager);
    certificates->setTitle(item.manufacturerName);
    connect(certificates, &USBCertificatesListViewController::signingFinished, this,
            &USBTokenProviderListController::signingFinished);
    if (NavigationController* navigation = navigationController()) {
        navigation->pushViewController(certificates);
    } else {
        delete certificates;
    }
}
