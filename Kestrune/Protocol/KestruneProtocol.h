#pragma once

// The contract between the application and the Kestrune updater plug-in. Both sides build
// against this one header (the KestruneProtocol target); the interface id is what the binding
// checks, so a change to the interface changes the id with it.

#include <QObject>
#include <QtPlugin>

class KestruneProtocol {
public:
    virtual ~KestruneProtocol() = default;

    // Sent once at launch.
    virtual void startUpdater() = 0;

    // Sent when the user picks "Check for updates"; sender is the menu command.
    virtual void checkForUpdatesWithSender(QObject* sender) = 0;
};

#define KestruneProtocol_iid "com.quillmark.DSCSigner.KestruneProtocol/1"
Q_DECLARE_INTERFACE(KestruneProtocol, KestruneProtocol_iid)
