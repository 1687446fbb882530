// A plug-in that implements the protocol under another class name.
#include "KestruneProtocol.h"

#include <QObject>

namespace Other {

class Updater : public QObject, public KestruneProtocol {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KestruneProtocol_iid)
    Q_INTERFACES(KestruneProtocol)
public:
    void startUpdater() override {}
    void checkForUpdatesWithSender(QObject*) override {}
};

} // namespace Other

#include "WrongClassUpdater.moc"
