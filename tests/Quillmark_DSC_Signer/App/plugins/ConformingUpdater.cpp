// A stand-in updater plug-in that implements the protocol and records what it was sent, so
// the binding's forwarding can be observed from the test.
#include "KestrunePluginInstance.h"
#include "KestruneProtocol.h"

#include <QObject>
#include <QPointer>

namespace Kestrune {

class Kestrune : public QObject, public KestruneProtocol {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KestruneProtocol_iid)
    Q_INTERFACES(KestruneProtocol)
public:
    void startUpdater() override { setProperty("startUpdaterCalls", startCalls += 1); }
    void checkForUpdatesWithSender(QObject* sender) override {
        setProperty("checkCalls", checkCalls += 1);
        setProperty("lastSender", QVariant::fromValue(sender));
        setProperty("lastSenderWasNull", sender == nullptr);
    }

private:
    int startCalls = 0;
    int checkCalls = 0;
};

} // namespace Kestrune

#include "ConformingUpdater.moc"
