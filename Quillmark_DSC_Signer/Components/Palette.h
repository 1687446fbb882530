#pragma once

#include <QColor>

class QEvent;
class QPalette;

// The light or dark appearance the desktop asks for.
enum class ColorScheme { Light, Dark };

// A colour with a value for each appearance: the dark value in the dark appearance, the
// light value in every other.
class DynamicColor {
public:
    DynamicColor(const QColor& dark, const QColor& light);
    // A colour that looks the same in both appearances.
    explicit DynamicColor(const QColor& both);

    QColor dark() const { return m_dark; }
    QColor light() const { return m_light; }
    QColor resolved(ColorScheme scheme) const;
    // The value for the appearance the desktop shows now.
    QColor current() const;

    // Builds a dynamic colour from two colours (each resolved by the same rule).
    static DynamicColor dynamic(const DynamicColor& dark, const DynamicColor& light);

private:
    QColor m_dark;
    QColor m_light;
};

// The application's named colours. Each is created once, on its first read (safe from any
// thread), and the same object is returned from then on.
namespace Palette {

// The appearance the desktop's colour scheme asks for now, read from the application palette
// (a dark window colour means the dark appearance).
ColorScheme currentScheme();
ColorScheme schemeOf(const QPalette& palette);
// Whether a widget event may mean another appearance, so that colours read once must be read
// again: the widget's or the application's palette changed, or the desktop's theme did.
bool isAppearanceChange(const QEvent* event);

const DynamicColor& shadowGreyColor();
const DynamicColor& dimBackgroundColor();
const DynamicColor& errorRedColor();
const DynamicColor& screenBackgroundColor();
const DynamicColor& groupedBackgroundColor();
const DynamicColor& separatorLineColor();
const DynamicColor& plainWhiteColor();
const DynamicColor& lightModeBlueColor();
const DynamicColor& accentTintColor();
const DynamicColor& primaryBlueColor();
const DynamicColor& primaryTextColor();
const DynamicColor& secondaryTextColor();
const DynamicColor& hudPanelColor();

} // namespace Palette
