/*
 * Resolves each named colour to one of two values by the appearance read from the application
 * palette. A DynamicColor stores a dark and a light QColor, and current() picks one by asking
 * Palette::currentScheme(), which compares the lightness of the Window and WindowText roles. The
 * named colours are function-local statics built on their first call. Some are composed from the
 * system colours above through DynamicColor::dynamic().
 */
#include "Palette.h"

#include <QEvent>

#include <QGuiApplication>
#include <QPalette>

namespace {

// Channels are fractions from 0 to 1, and alpha defaults to opaque; fromRgbF takes floats, so the
// doubles are narrowed.
QColor rgb(double r, double g, double b, double a = 1.0) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// A grey with all three channels equal to w; for example, white(0, 0.4) is black at 40% alpha.
QColor white(double w, double a) {
    return rgb(w, w, w, a);
}

// The desktop's system colours that the palette builds on, in the values the platform's
// light and dark appearances use.
const DynamicColor& systemSecondaryBackground() {
    // The dark value comes first, matching the order of DynamicColor's two-argument constructor.
    static const DynamicColor c(QColor(28, 28, 30), QColor(242, 242, 247));
    return c;
}

const DynamicColor& systemGroupedBackground() {
    static const DynamicColor c(QColor(0, 0, 0), QColor(242, 242, 247));
    return c;
}

const DynamicColor& systemSeparator() {
    // Both values carry alpha (153 and 74 of 255), so the line blends with whatever lies beneath
    // it.
    static const DynamicColor c(QColor(84, 84, 88, 153), QColor(60, 60, 67, 74));
    return c;
}

const DynamicColor& systemLabel() {
    static const DynamicColor c(QColor(255, 255, 255), QColor(0, 0, 0));
    return c;
}

const DynamicColor& systemSecondaryLabel() {
    static const DynamicColor c(QColor(235, 235, 245, 153), QColor(60, 60, 67, 153));
    return c;
}

} // namespace

DynamicColor::DynamicColor(const QColor& dark, const QColor& light)
    : m_dark(dark)
    , m_light(light) {}

DynamicColor::DynamicColor(const QColor& both)
    : m_dark(both)
    , m_light(both) {}

QColor DynamicColor::resolved(ColorScheme scheme) const {
    // Any scheme other than Dark gets the light value.
    return scheme == ColorScheme::Dark ? m_dark : m_light;
}

QColor DynamicColor::current() const {
    return resolved(Palette::currentScheme());
}

DynamicColor DynamicColor::dynamic(const DynamicColor& dark, const DynamicColor& light) {
    // Takes only the dark half of the first colour and the light half of the second. For example,
    // accentTintColor resolves to white in Dark and to the blue in Light.
    return DynamicColor(dark.resolved(ColorScheme::Dark), light.resolved(ColorScheme::Light));
}

namespace Palette {

ColorScheme schemeOf(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    // Text lighter than the window means Dark, and equal lightness counts as Light. For example, a
    // window lightness of 30 with a text lightness of 240 gives Dark.
    return window.lightness() < text.lightness() ? ColorScheme::Dark : ColorScheme::Light;
}

bool isAppearanceChange(const QEvent* event) {
    const QEvent::Type type = event->type();
    return type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange ||
           type == QEvent::ThemeChange;
}

ColorScheme currentScheme() {
    // Without a QGuiApplication there is no application palette to read, so the light appearance
    // is assumed.
    if (!qGuiApp) {
        return ColorScheme::Light;
    }
    return schemeOf(QGuiApplication::palette());
}

const DynamicColor& shadowGreyColor() {
    static const DynamicColor c(rgb(0.59, 0.62, 0.66));
    return c;
}

const DynamicColor& dimBackgroundColor() {
    static const DynamicColor c(white(0, 0.4));
    return c;
}

const DynamicColor& errorRedColor() {
    static const DynamicColor c(rgb(0.93, 0.30, 0.24));
    return c;
}

const DynamicColor& screenBackgroundColor() {
    static const DynamicColor c =
        DynamicColor::dynamic(systemSecondaryBackground(), DynamicColor(white(1, 1)));
    return c;
}

const DynamicColor& groupedBackgroundColor() {
    // Hands back the system colour object itself, so both of its values pass through unchanged.
    return systemGroupedBackground();
}

const DynamicColor& separatorLineColor() {
    static const DynamicColor c =
        DynamicColor::dynamic(systemSeparator(), DynamicColor(rgb(0.88, 0.88, 0.89)));
    return c;
}

const DynamicColor& plainWhiteColor() {
    static const DynamicColor c(white(1, 1));
    return c;
}

const DynamicColor& lightModeBlueColor() {
    static const DynamicColor c(rgb(0.19, 0.48, 0.96));
    return c;
}

const DynamicColor& accentTintColor() {
    static const DynamicColor c = DynamicColor::dynamic(plainWhiteColor(), lightModeBlueColor());
    return c;
}

const DynamicColor& primaryBlueColor() {
    static const DynamicColor c(rgb(0.18, 0.48, 0.96));
    return c;
}

const DynamicColor& primaryTextColor() {
    return systemLabel();
}

const DynamicColor& secondaryTextColor() {
    return systemSecondaryLabel();
}

const DynamicColor& hudPanelColor() {
    // The dark value is a grey given in 0–255 steps, divided to fit rgb()'s fractions.
    static const DynamicColor c(rgb(57 / 255.0, 57 / 255.0, 57 / 255.0), rgb(0.18, 0.18, 0.23));
    return c;
}

} // namespace Palette
