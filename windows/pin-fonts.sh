#!/usr/bin/env bash
# Pins the fonts Wine shows in place of Windows' own, in the prefix named by
# WINEPREFIX. Left to itself, Wine stands in for a font it lacks with the
# nearest the machine has, so the same program measures differently from
# one machine to the next (with fonts-noto-cjk installed, Consolas became a
# CJK font twice as wide). Each replacement is a font install-packages.sh
# installs; Wine keeps them in the prefix's registry.
set -euo pipefail

pin() {
  local windows_font=$1 stand_in=$2
  if ! fc-list --quiet "$stand_in"; then
    echo "the font $stand_in, which stands in for $windows_font under Wine, is not installed" >&2
    exit 1
  fi
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$windows_font" /t REG_SZ /d "$stand_in" /f >/dev/null 2>&1
}

# The keyword field and the pane (app/window_style.cpp): fixed pitch, and
# drawn by Qt in the field, as Consolas is on Windows.
pin Consolas "DejaVu Sans Mono"
