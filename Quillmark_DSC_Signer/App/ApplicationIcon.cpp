/*
 * Gathers every PNG in the bundle's AppIcon resource folder, in name order, into one QIcon; none
 * found gives a null icon.
 */
#include "ApplicationIcon.h"

#include "Bundle.h"

#include <QDir>

namespace ApplicationIcon {

QIcon fromBundle(const Bundle& bundle) {
    QIcon icon;
    const QDir folder(bundle.resourcePath() + QStringLiteral("/AppIcon"));
    for (const QFileInfo& file :
         folder.entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        icon.addFile(file.absoluteFilePath());
    }
    return icon;
}

} // namespace ApplicationIcon
