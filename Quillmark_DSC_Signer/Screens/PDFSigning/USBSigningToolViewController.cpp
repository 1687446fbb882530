/*
 * Builds the USB-token signing screen. On load it sets the localized title, creates the signing
 * form, lays it out edge to edge with no margins, and re-emits the form's signingFinished as its
 * own signal. cancelBtnTaped rejects the surrounding dialog, if the window is one, then runs
 * continueButtonTaped on a later event-loop turn.
 */
#include "USBSigningToolViewController.h"

#include "Bundle.h"
#include "USBSigningToolView.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

USBSigningToolViewController::USBSigningToolViewController(QWidget* parent)
    : ViewController(parent) {}

void USBSigningToolViewController::viewDidLoad() {
    setTitle(Bundle::main().localizedString(QStringLiteral("Signing with USB Token DSC")));
    m_form = new USBSigningToolView(this);
    connect(m_form, &USBSigningToolView::signingFinished, this,
            &USBSigningToolViewController::signingFinished);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_form);
}

void USBSigningToolViewController::cancelBtnTaped() {
    if (auto* sheet = qobject_cast<QDialog*>(window()))
        sheet->reject();
    // After the dismissal, and only while the screen still exists.
    QPointer<USBSigningToolViewController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->continueButtonTaped)
            self->continueButtonTaped();
    });
}
