#pragma once

#include <functional>

class QDialog;
class QWidget;
class ViewController;

// The module list shown as a sheet by the PDF signing form: a new module list screen at the
// root of a new navigation controller, with a Cancel button at the left of its bar that closes
// the sheet (rejected). A signing completed from it closes the sheet as accepted.
class USBTokenProviderListView {
public:
    using ScreenFactory = std::function<ViewController*()>;

    // makeScreen makes the module list screen; by default a new USBTokenProviderListController.
    explicit USBTokenProviderListView(ScreenFactory makeScreen = {});

    // A window-modal dialog over parent, deleted when closed; the caller opens it.
    QDialog* makeSheet(QWidget* parent) const;

private:
    ScreenFactory m_makeScreen;
};
