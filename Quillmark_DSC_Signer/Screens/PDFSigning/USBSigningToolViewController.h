#pragma once

#include "ViewController.h"

#include <functional>

class USBSigningToolView;

// The PDF signing tool's screen: titled "Signing with USB Token DSC", it hosts the signing
// form filling the whole screen.
class USBSigningToolViewController : public ViewController {
    Q_OBJECT
public:
    explicit USBSigningToolViewController(QWidget* parent = nullptr);

    // Called once the screen has been dismissed by cancelBtnTaped; nothing sets it.
    std::function<void()> continueButtonTaped;

    USBSigningToolView* form() const { return m_form; }

public slots:
    // Closes the screen's sheet, if it is shown in one, then calls continueButtonTaped.
    // Nothing connects it to a control.
    void cancelBtnTaped();

signals:
    // The form's PDF was signed (USBSigningToolView::signingFinished).
    void signingFinished();

protected:
    void viewDidLoad() override;

private:
    USBSigningToolView* m_form = nullptr;
};
