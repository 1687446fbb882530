// A plug-in that cannot be loaded: it refers to data that nothing defines, which the dynamic
// loader must resolve when it maps the library.
#include "KestrunePluginInstance.h"
#include "KestruneProtocol.h"

#include <QObject>

extern "C" int quillmark_data_that_does_not_exist;
int* const quillmarkMissing = &quillmark_data_that_does_not_exist;

namespace Kestrune {

class Kestrune : public QObject, public KestruneProtocol {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KestruneProtocol_iid)
    Q_INTERFACES(KestruneProtocol)
public:
    void startUpdater() override { *quillmarkMissing = 1; }
    void checkForUpdatesWithSender(QObject*) override {}
};

} // namespace Kestrune

#include "UnloadableUpdater.moc"
