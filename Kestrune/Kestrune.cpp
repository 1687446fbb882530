#include "Kestrune.h"

#include "AppUpdater.h"
#include "KestrunePluginInstance.h"

namespace Kestrune {

Kestrune::Kestrune(QObject* parent)
    : QObject(parent)
    , m_appupdater(new AppUpdater(updateInterval, nullptr, this)) {}

Kestrune::~Kestrune() = default;

void Kestrune::startUpdater() {}

void Kestrune::checkForUpdatesWithSender(QObject* sender) {
    Q_UNUSED(sender);
    m_appupdater->check(nullptr, nullptr);
}

} // namespace Kestrune

// The plug-in entry point that moc writes, compiled after KestrunePluginInstance.h.
#include "moc_Kestrune.cpp"
