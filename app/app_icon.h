// The program's icon, every drawn size, from the resources built into it.
#pragma once

#include <QIcon>

namespace tarnel::app {

// The pixel sizes the icon is drawn at, smallest first.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QIcon application_icon();

}  // namespace tarnel::app
