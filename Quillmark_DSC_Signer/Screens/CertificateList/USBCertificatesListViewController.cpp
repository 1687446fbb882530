/*
 * Lists the token's certificates, one row each with a Sign button, and signs with the certificate
 * of the pressed row. A local PDF request is signed on the token pool in one job. Otherwise the
 * screen fetches the document hashes from the service, signs them with the matching token
 * certificate into m_attempt, re-checks on a timer while some remain unsigned, then posts the
 * signatures. Success clears the shared requests, ends the token session off the GUI thread and
 * emits signingFinished. m_selectedCertifcateIndex carries the pressed row from signButtonPressed
 * into every later step.
 */
#include "USBCertificatesListViewController.h"

#include "AccessibleListWidget.h"
#include "MainQueue.h"
#include "PDFSigner.h"
#include "PKCS11ValidationError.h"
#include "Palette.h"
#include "QMButton.h"
#include "QMError.h"
#include "QMFont.h"
#include "QMProgressHUD.h"
#include "QuillmarkDSCSignerTool.h"
#include "ReceivedDocumentsRequestManager.h"
#include "StatusUtils.h"
#include "StringHelpers.h"
#include "TokenCertificateSigner.h"
#include "TokenError.h"
#include "TokenJob.h"
#include "USBSigningManager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {
// The height of every row, given as each list item's size hint.
constexpr int kRowHeight = 80;
// The name label's whole text, which it shows cut to its width.
constexpr const char* kFullText = "fullText";

QString localized(const char* key) {
    return QMString::localized(QString::fromLatin1(key));
}

// Window and Base both take the screen background, so the list's viewport blends into the screen.
QPalette screenPalette(QPalette palette) {
    palette.setColor(QPalette::Window, Palette::screenBackgroundColor().current());
    palette.setColor(QPalette::Base, Palette::screenBackgroundColor().current());
    return palette;
}
} // namespace

USBCertificatesListViewController::USBCertificatesListViewController(QWidget* parent)
    : ViewController(parent)
    , m_dataManager(std::make_shared<ReceivedDocumentsRequestManager>()) {
    // Single-shot: each re-check is armed again by submitSignedHashes itself, which counts them in
    // m_rechecks.
    m_recheckTimer.setSingleShot(true);
    connect(&m_recheckTimer, &QTimer::timeout, this,
            &USBCertificatesListViewController::submitSignedHashes);
}

USBCertificatesListViewController::~USBCertificatesListViewController() = default;

void USBCertificatesListViewController::setCertificatesArray(
    const QList<USBCertificateItem>& items) {
    m_certificatesArray = items;
    // Before viewDidLoad there is no table; the rows are built then, from the array set here.
    if (m_table) {
        reloadRows();
    }
}

void USBCertificatesListViewController::setUsbSignManager(
    std::weak_ptr<USBSigningManager> manager) {
    m_usbSignManager = std::move(manager);
}

QMButton* USBCertificatesListViewController::signButton(int row) const {
    // Null for a row outside the button list.
    return row >= 0 && row < m_signButtons.size() ? m_signButtons.at(row).data() : nullptr;
}

void USBCertificatesListViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setAutoFillBackground(true);
    // Replaces the module's name that the module list gave the screen before the push.
    setTitle(QStringLiteral("Available Certificates"));

    m_table = new AccessibleListWidget(this);
    m_table->setObjectName(QStringLiteral("certificateTable"));
    // The list is named after the title set just above, for screen readers.
    m_table->setAccessibleName(title());
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // The list itself never takes focus, leaving the keyboard to the widgets inside its rows.
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(m_table);
    reloadRows();
}

void USBCertificatesListViewController::applyColors() {
    // Colours are resolved for the appearance shown now, so they are set again on a switch.
    m_applyingColors = true;
    setPalette(screenPalette(palette()));
    if (m_table) {
        m_table->setPalette(screenPalette(m_table->palette()));
        // Only the labels that reloadRows named are recoloured; any other label in the list keeps
        // its palette.
        for (QLabel* label : m_table->findChildren<QLabel*>()) {
            const bool issuer = label->objectName() == QLatin1String("issuerLabel");
            if (issuer || label->objectName() == QLatin1String("nameLabel")) {
                QPalette textPalette = label->palette();
                textPalette.setColor(QPalette::WindowText,
                                     issuer ? Palette::secondaryTextColor().current()
                                            : Palette::primaryTextColor().current());
                label->setPalette(textPalette);
            }
        }
    }
    m_applyingColors = false;
}

void USBCertificatesListViewController::changeEvent(QEvent* event) {
    ViewController::changeEvent(event);
    // Before the view loads there is nothing to recolour; reloadRows, called from viewDidLoad,
    // applies the colours then.
    if (Palette::isAppearanceChange(event) && isViewLoaded() && !m_applyingColors) {
        applyColors();
    }
}

bool USBCertificatesListViewController::eventFilter(QObject* watched, QEvent* event) {
    // Only the name labels have this screen as filter, so each resize cuts the stored full text to
    // the new width again, for example showing a long name as its start plus an ellipsis.
    if (event->type() == QEvent::Resize) {
        if (auto* label = qobject_cast<QLabel*>(watched)) {
            const QString full = label->property(kFullText).toString();
            label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight,
                                                           label->contentsRect().width()));
        }
    }
    return ViewController::eventFilter(watched, event);
}

void USBCertificatesListViewController::reloadRows() {
    // The button list is rebuilt together with the rows, so index i always belongs to row i.
    m_table->clear();
    m_signButtons.clear();
    for (int row = 0; row < m_certificatesArray.size(); ++row) {
        const USBCertificateItem& item = m_certificatesArray.at(row);

        auto* cell = new QWidget;
        cell->setObjectName(QStringLiteral("certificateRow"));
        // The texts come from the token's certificates: shown as they stand, never as markup.
        // The name takes the room the row leaves beside its button, cut to it with an
        // ellipsis (see eventFilter), so that a long one never pushes the button away.
        auto* name = new QLabel(item.name, cell);
        name->setObjectName(QStringLiteral("nameLabel"));
        name->setTextFormat(Qt::PlainText);
        name->setFont(QMFont::preferredFont(QMFont::TextStyle::Body));
        // The Ignored horizontal policy lets the layout give the label less than its text's width,
        // so the Sign button keeps its place.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setProperty(kFullText, item.name);
        name->installEventFilter(this);

        auto* issuer = new QLabel(item.issuerDetail, cell);
        issuer->setObjectName(QStringLiteral("issuerLabel"));
        issuer->setTextFormat(Qt::PlainText);
        issuer->setFont(QMFont::systemFont(12));
        issuer->setWordWrap(true);
        // Inside the list's viewport a label would otherwise draw with the viewport's text
        // role, which the palettes above leave at its near-black default.
        name->setForegroundRole(QPalette::WindowText);
        issuer->setForegroundRole(QPalette::WindowText);

        auto* sign = new QMButton(QStringLiteral("Sign"), cell);
        sign->setObjectName(QStringLiteral("signButton"));
        sign->setFixedSize(80, 30);
        sign->setBorder(1, Palette::primaryBlueColor().current());
        sign->setCornerRadius(4);
        sign->setTitleColor(Palette::primaryBlueColor().current());
        sign->setFont(QMFont::systemFont(16, QFont::DemiBold));
        // The row index travels on the button as its tag; signButtonPressed checks it against the
        // array before use.
        sign->setProperty("tag", row);
        connect(sign, &QPushButton::clicked, this,
                [this, sign] { signButtonPressed(sign->property("tag").toInt()); });
        m_signButtons.append(sign);
        AccessibleListWidget::nameRow(cell, sign, {item.name, item.issuerDetail});

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addStretch();
        texts->addWidget(name);
        texts->addWidget(issuer);
        texts->addStretch();
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(16, 0, 16, 0);
        cellLayout->addLayout(texts, 1);
        cellLayout->addWidget(sign, 0, Qt::AlignVCenter);

        auto* listItem = new QListWidgetItem(m_table);
        listItem->setFlags(Qt::ItemIsEnabled);
        // A width of 0 lets the list stretch the row; only the height is fixed.
        listItem->setSizeHint(QSize(0, kRowHeight));
        m_table->setRowWidget(listItem, cell);
    }
    // Run after building, because the new labels start with default palettes.
    applyColors();
}

void USBCertificatesListViewController::signButtonPressed(int row) {
    // Stored before the bounds check; the later steps read the row through value(), which gives a
    // default item for an index out of range.
    m_selectedCertifcateIndex = row;
    if (row < 0 || row >= m_certificatesArray.size()) {
        return;
    }
    const USBCertificateItem item = m_certificatesArray.at(row);
    QuillmarkDSCSignerTool& state = QuillmarkDSCSignerTool::shared();

    // A local file request falls through to the service path when signLocalPdf finds no manager or
    // no matching certificate.
    if (state.usbFileRequest() && signLocalPdf(row)) {
        return;
    }

    const auto& received = state.receivedRequest();
    if (received && received->receivedRequestId && received->actionId) {
        // A fresh attempt replaces any re-check still waiting from the last one.
        m_recheckTimer.stop();
        m_rechecks = 0;
        QMProgressHUD::show(this, localized("sign.mobile.common.loading"));
        QPointer<USBCertificatesListViewController> self(this);
        // Both callbacks hold a QPointer, so a screen popped while the request runs ignores the
        // answer.
        m_dataManager->getHash(
            *received->receivedRequestId, *received->actionId, item.chainHexString,
            [self](const QVariant& reply) {
                if (self) {
                    self->signDocumentHashes(reply);
                }
            },
            [self](const QMErrorPtr& error) {
                if (self) {
                    self->showErrorAlert(error);
                }
            });
        return;
    }

    // Neither a signable local file nor a complete received request: there is nothing to sign.
    showAlert(localized("sign.mobile.requests.invalidDocument"));
}

bool USBCertificatesListViewController::signLocalPdf(int row) {
    // The manager is held weakly; once it has gone, the local path is declined and the caller
    // tries the request path.
    const std::shared_ptr<USBSigningManager> manager = m_usbSignManager.lock();
    if (!manager) {
        return false;
    }
    const tokenkit::Certificate* certificate = TokenCertificateSigner::findMatch(
        manager->availableCertificates(), m_certificatesArray.at(row).chainHexString);
    if (!certificate) {
        return false;
    }
    // The signature is made on the token, and revocation data may be fetched: neither holds up
    // the window.
    TokenJob<bool> job;
    // Init-captures copy the certificate and the request, so the work never reads the screen or
    // the shared tool while it runs.
    job.work = [certificate = *certificate,
                request = *QuillmarkDSCSignerTool::shared().usbFileRequest()] {
        return signPDF(certificate, request.inputFilePath, request.outputFilePath,
                       request.isInvisbleSignature, request.isLtvEnabled);
    };
    // A false result from signPDF becomes the general error alert.
    job.succeeded = [this](bool signedOk) {
        if (signedOk) {
            signingCompleted();
        } else {
            showErrorAlert(QMError::generalError());
        }
    };
    runTokenJob(this, std::move(job));
    return true;
}

void USBCertificatesListViewController::signDocumentHashes(const QVariant& reply) {
    // A reply that yields no documents ends the attempt by dismissing the HUD, with no alert.
    const auto documents = HashSigningAttempt::documentsOfReply(reply);
    if (!documents) {
        QMProgressHUD::dismiss();
        return;
    }
    for (const auto& [docId, docHash] : *documents) {
        // The reply's documents join m_attempt, whose whole content is what gets signed and
        // posted.
        m_attempt.appendSigningData(docId, docHash);
    }

    // value() avoids an out-of-range read if the array changed since the press.
    const USBCertificateItem item = m_certificatesArray.value(m_selectedCertifcateIndex);
    const std::shared_ptr<USBSigningManager> manager = m_usbSignManager.lock();
    const tokenkit::Certificate* certificate =
        manager ? TokenCertificateSigner::findMatch(manager->availableCertificates(),
                                                    item.chainHexString)
                : nullptr;
    if (!certificate) {
        // Nothing can be signed; the bounded re-check below ends this attempt with an alert.
        if (!m_attempt.documents().isEmpty()) {
            m_attempt.clearSignatures();
            runOnMainQueue([] { QMProgressHUD::dismiss(); });
        }
        submitSignedHashes();
        return;
    }

    // The digests are signed on the token pool, on a copy of the attempt that comes back in
    // place of the screen's; the road then goes on behind the same panel.
    struct SigningPass {
        HashSigningAttempt attempt;
        HashSigningAttempt::PassResult result;
    };
    TokenJob<SigningPass> job;
    job.work = [attempt = m_attempt, certificate = *certificate]() mutable {
        const HashSigningAttempt::PassResult result =
            attempt.signAll(TokenCertificateSigner::signerFor(certificate));
        return SigningPass{std::move(attempt), result};
    };
    // keepsPanel leaves the progress panel up after this job, because the post to the service
    // still follows.
    job.keepsPanel = true;
    job.succeeded = [this](SigningPass pass) {
        // Taken back before any check, so even after a token error the screen's attempt holds the
        // signatures made so far.
        m_attempt = std::move(pass.attempt);
        if (pass.result.tokenError) {
            // Posting what was signed before the token gave up would hand the service a
            // partial request; the user may press Sign again once the token is back.
            showErrorAlert(qmErrorFromToken(PKCS11ValidationError::tokenFailedWithError(
                pass.result.tokenError->toStdString())));
            return;
        }
        // Digests that could not be decoded are reported, yet the rest still go on to
        // submitSignedHashes.
        if (pass.result.undecodableDigests > 0) {
            showAlert(PKCS11ValidationError::invalidCertificate().errorDescription());
            QMProgressHUD::dismiss();
        }
        submitSignedHashes();
    };
    runTokenJob(this, std::move(job));
}

void USBCertificatesListViewController::submitSignedHashes() {
    // Once the attempt is marked failed, neither a re-check nor a post follows.
    if (m_attempt.isDocSigningFailed()) {
        return;
    }
    if (!m_attempt.allSigned()) {
        // Waits kRecheckIntervalMs on the single-shot timer, whose timeout calls this method
        // again. With a limit of N, N re-checks run, and the unsigned pass after the Nth gives up.
        if (m_rechecks < HashSigningAttempt::kRecheckLimit) {
            ++m_rechecks;
            m_recheckTimer.start(HashSigningAttempt::kRecheckIntervalMs);
        } else {
            giveUpRecheck();
        }
        return;
    }
    // Reset on success, so the next attempt starts its own count.
    m_rechecks = 0;

    const USBCertificateItem item = m_certificatesArray.value(m_selectedCertifcateIndex);
    const auto& received = QuillmarkDSCSignerTool::shared().receivedRequest();
    // The request may have been cleared while signing ran; then nothing is posted and no alert is
    // shown.
    if (!received || !received->receivedRequestId || !received->actionId) {
        return;
    }
    QPointer<USBCertificatesListViewController> self(this);
    // Posts the whole signature map together with the chain of the chosen certificate.
    m_dataManager->signHash(
        *received->receivedRequestId, *received->actionId, m_attempt.signatureMap(),
        item.chainHexString,
        [self](const QVariant&) {
            if (self) {
                self->signingCompleted();
            }
        },
        [self](const QMErrorPtr& error) {
            if (self) {
                self->showErrorAlert(error);
            }
        });
}

void USBCertificatesListViewController::giveUpRecheck() {
    // Reset so that a later press gets the full number of re-checks.
    m_rechecks = 0;
    // Goes through showErrorAlert, so the progress overlay is dismissed before the alert shows.
    showErrorAlert(std::make_shared<QMError>(localized("sign.mobile.error.certificateNotOnToken"),
                                             QMErrorType::generalError, 0));
}

void USBCertificatesListViewController::signingCompleted() {
    QMProgressHUD::showSuccess(localized("sign.mobile.request.signedSuccessfully"));
    StatusUtils::sendCompletedStatus();
    // On the token pool, like every call into the module: a module slow to log out must not
    // hold up the window, which goes on at once.
    USBSigningManager::threadPool().start([manager = m_usbSignManager] {
        if (const std::shared_ptr<USBSigningManager> locked = manager.lock()) {
            locked->endSession();
        }
    });

    // Safe to clear here: the session task started above reads no request.
    QuillmarkDSCSignerTool::shared().clearRequests();
    // Emitted last, once the shared requests have been cleared.
    emit signingFinished();
}
