// The standard buttons' Chinese texts, set on the buttons themselves so that
// they hold whether or not Qt's own translations are loaded.
#include "app/dialog_buttons.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace tarnel::app {

// Looks up a standard button's Chinese text and writes it over the label the toolkit gave. Both
// forms of use_chinese_buttons go through this one table, and ask_yes_no applies it to a question
// box before showing it. Only buttons already in the box are changed, so the call belongs after
// the last button is added.
QString chinese_button_text(QDialogButtonBox::StandardButton button) {
  switch (button) {
    case QDialogButtonBox::Ok:
      return QStringLiteral("确定");
    case QDialogButtonBox::Cancel:
      return QStringLiteral("取消");
    case QDialogButtonBox::Yes:
      return QStringLiteral("是");
    case QDialogButtonBox::No:
      return QStringLiteral("否");
    case QDialogButtonBox::Close:
      return QStringLiteral("关闭");
    case QDialogButtonBox::Open:
      return QStringLiteral("打开");
    case QDialogButtonBox::Save:
      return QStringLiteral("保存");
    case QDialogButtonBox::Apply:
      return QStringLiteral("应用");
    default:
      return {};
  }
}

void use_chinese_buttons(QDialogButtonBox* box) {
  for (QAbstractButton* button : box->buttons()) {
    const QString text = chinese_button_text(box->standardButton(button));
    // A button that is not a standard one comes back as NoButton, falls to the default case and
    // keeps its own label.
    if (!text.isEmpty()) button->setText(text);
  }
}

void use_chinese_buttons(QMessageBox* box) {
  for (QAbstractButton* button : box->buttons()) {
    // QMessageBox and QDialogButtonBox number their standard buttons alike.
    const auto standard = static_cast<QDialogButtonBox::StandardButton>(box->standardButton(button));
    const QString text = chinese_button_text(standard);
    if (!text.isEmpty()) button->setText(text);
  }
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& question) {
  QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No, parent);
  use_chinese_buttons(&box);
  box.exec();
  // Only 是 gives true. Escape or closing the window counts as 否, the box's one button with a
  // rejecting role.
  return box.clickedButton() == box.button(QMessageBox::Yes);
}

}  // namespace tarnel::app
