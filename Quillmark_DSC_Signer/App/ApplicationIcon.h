#pragma once

#include <QIcon>

class Bundle;

// The program's icon, drawn once as AppIcon/AppIcon.svg in the bundle's resources and laid out
// beside it as PNG files of the usual sizes (Qt reads them without an SVG module). The window
// and the desktop show it; scripts/install puts the same files into the user's icon theme.
namespace ApplicationIcon {

// Every PNG size in the bundle's AppIcon folder; a null icon when the folder holds none.
QIcon fromBundle(const Bundle& bundle);

} // namespace ApplicationIcon
