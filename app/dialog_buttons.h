// Chinese texts for the standard buttons of the program's own dialogs,
// whatever language the system speaks: 确定, 取消, 是, 否 and the like. Any
// dialog of the window (a message box, or a dialog with a button box) gives
// its buttons their texts here.
#pragma once

#include <QDialogButtonBox>
#include <QString>

class QMessageBox;
class QWidget;

namespace tarnel::app {

// The Chinese text of `button`; empty for the buttons the program has no
// word of its own for, which keep the toolkit's.
QString chinese_button_text(QDialogButtonBox::StandardButton button);

// Gives every standard button that `box` holds now its Chinese text.
void use_chinese_buttons(QDialogButtonBox* box);
void use_chinese_buttons(QMessageBox* box);

// A question with 是 and 否, modal over `parent`; whether the user chose 是.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& question);

}  // namespace tarnel::app
