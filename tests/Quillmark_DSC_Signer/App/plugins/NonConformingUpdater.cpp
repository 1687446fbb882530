// A plug-in whose principal class has the right name but does not implement the protocol.
#include "KestrunePluginInstance.h"
#include <QObject>
#include <QtPlugin>

namespace Kestrune {

class Kestrune : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.quillmark.DSCSigner.KestruneProtocol/1")
};

} // namespace Kestrune

#include "NonConformingUpdater.moc"
