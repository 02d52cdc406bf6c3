// The window's look: theme and fonts, with fall-backs where the platform
// lacks them.
#pragma once

#include <QFont>

namespace tarnel::app {

// Point sizes of the window's fonts.
inline constexpr int kControlFontPoints = 15;
inline constexpr int kPaneFontPoints = 12;

// Selects the "vista" theme (Qt's windowsvista style) where the platform has
// it; elsewhere the toolkit's default stays.
void select_theme();

// Consolas at `points` where installed, otherwise the system's fixed-width
// font at that size. Chinese glyphs come from the platform's font fallback.
QFont consolas_font(int points);

}  // namespace tarnel::app
