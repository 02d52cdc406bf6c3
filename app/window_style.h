// The window's look: theme and fonts, with fall-backs where the platform
// lacks them.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace tarnel::app {

// Point sizes of the window's fonts.
inline constexpr int kControlFontPoints = 15;
inline constexpr int kPaneFontPoints = 12;

// Selects the "vista" theme (Qt's windowsvista style) where the platform has
// it; elsewhere the toolkit's default stays.
void select_theme();

// The family that stands for Consolas among `installed`: Consolas itself, or
// else the first present of a few fixed-width Latin families; empty when
// none is installed. A Latin one, because the field's and the pane's widths
// are counted in its average character, and a CJK font's average counts its
// glyphs twice as wide as a Latin letter.
QString consolas_stand_in(const QStringList& installed);

// Consolas, or its stand-in, at `points`; the system's fixed-width font where
// neither is installed. Chinese glyphs come from the platform's font fallback.
QFont consolas_font(int points);

}  // namespace tarnel::app
