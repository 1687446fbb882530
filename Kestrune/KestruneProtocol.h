#pragma once

// The contract between the application and the Kestrune updater plug-in. The application
// and the plug-in each carry an identical copy of this header: the interface id is what the
// binding checks, so change both copies together (and the id with them) or not at all.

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
