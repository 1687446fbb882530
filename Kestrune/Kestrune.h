#pragma once

#include "KestruneProtocol.h"

#include <QObject>

namespace Kestrune {

class AppUpdater;

// The plug-in's principal class. Creating it arms the daily update check; the application
// finds it by its class name "Kestrune::Kestrune" and talks to it only through
// KestruneProtocol. Nothing flows back to the application.
class Kestrune : public QObject, public KestruneProtocol {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KestruneProtocol_iid FILE "Kestrune.json")
    Q_INTERFACES(KestruneProtocol)
public:
    // One day between two scheduled checks.
    static constexpr double updateInterval = 86400.0;

    explicit Kestrune(QObject* parent = nullptr);
    ~Kestrune() override;

    // Nothing to do: the constructor has armed the activity already.
    void startUpdater() override;
    // Starts one check and returns at once; its outcome is dropped. sender is not used.
    void checkForUpdatesWithSender(QObject* sender) override;

private:
    AppUpdater* m_appupdater;
};

} // namespace Kestrune
