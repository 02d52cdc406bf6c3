// The dialog's boxes from the table of known kinds, and the choice from the
// boxes.
#include "app/kinds_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <array>
#include <string>
#include <utility>

#include "app/dialog_buttons.h"

namespace tarnel::app {
namespace {

// Two boxes a row: the text group alone has a dozen.
constexpr int kColumns = 2;

// Shows a set of file kinds as check boxes and a free text field, and reads both back into a set.
// The constructor adds the groups in the order listed here, then puts the extensions the table of
// known kinds lacks into the field. Each change of a box or the field runs update_ok, which asks
// chosen whether the input makes a valid set and enables the OK button accordingly.
constexpr std::array kGroups{std::pair{reader::KindGroup::text, "文本"}, std::pair{reader::KindGroup::word, "Word"},
                             std::pair{reader::KindGroup::spreadsheet, "表格"},
                             std::pair{reader::KindGroup::presentation, "演示"},
                             std::pair{reader::KindGroup::other, "其他"}};

bool is_known(std::string_view extension) {
  for (const reader::KnownKind& known : reader::known_kinds()) {
    if (known.extension == extension) return true;
  }
  return false;
}

}  // namespace

KindsDialog::KindsDialog(const reader::FileKinds& kinds, bool overridden, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("文件类型"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("选择要索引的文件类型，下次索引时生效。"), this));
  if (overridden) {
    auto* note = new QLabel(QStringLiteral("本次运行的文件类型由环境变量 TARNEL_KINDS 指定；此处的选择在未设置它时生效。"), this);
    note->setWordWrap(true);
    layout->addWidget(note);
  }
  // Every group that known kinds use needs an entry in kGroups: a kind outside them gets no box,
  // and as a known one it stays out of the text field too, so accepting the dialog would drop it.
  for (const auto& [group, title] : kGroups) {
    QGroupBox* box_group = nullptr;
    QGridLayout* grid = nullptr;
    int placed = 0;
    for (const reader::KnownKind& known : reader::known_kinds()) {
      if (known.group != group) continue;
      // The frame is made at the group's first kind, so a group without kinds leaves no empty
      // frame.
      if (box_group == nullptr) {
        box_group = new QGroupBox(QString::fromUtf8(title), this);
        grid = new QGridLayout(box_group);
        layout->addWidget(box_group);
      }
      const QString extension = QString::fromUtf8(known.extension.data(), static_cast<qsizetype>(known.extension.size()));
      auto* box = new QCheckBox(
          QString::fromUtf8(known.description.data(), static_cast<qsizetype>(known.description.size())) +
              QStringLiteral(" (.") + extension + u')',
          box_group);
      box->setObjectName(extension);
      box->setChecked(kinds.contains(known.extension));
      // Connected after setChecked: the signal would otherwise run update_ok while other_ and
      // buttons_ are not yet set.
      connect(box, &QCheckBox::toggled, this, &KindsDialog::update_ok);
      // Fills row by row: the fifth box, with placed at 4, goes to row 2, column 0.
      grid->addWidget(box, placed / kColumns, placed % kColumns);
      ++placed;
      boxes_.push_back(box);
    }
  }

  QStringList others;
  for (std::size_t at = 0; at < kinds.size(); ++at) {
    // Extensions without a box are kept here, so that opening the dialog and accepting it does not
    // lose them.
    if (!is_known(kinds[at].extension)) others << QString::fromStdString(kinds[at].extension);
  }
  layout->addWidget(new QLabel(QStringLiteral("其他扩展名（按纯文本读取，以逗号分隔）："), this));
  other_ = new QLineEdit(others.join(u','), this);
  other_->setObjectName(QStringLiteral("other_extensions"));
  other_->setPlaceholderText(QStringLiteral("例如 cfg,srt"));
  connect(other_, &QLineEdit::textChanged, this, &KindsDialog::update_ok);
  layout->addWidget(other_);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  use_chinese_buttons(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons_);
  // Nothing has called update_ok so far, so the button's first state is set here, once all the
  // widgets it reads exist.
  update_ok();
}

std::optional<reader::FileKinds> KindsDialog::chosen() const {
  std::string list;
  for (const QCheckBox* box : boxes_) {
    // The object name serves as data here, so it must stay the bare extension. With txt and docx
    // ticked and "cfg" typed, the list is "txt,docx,cfg".
    if (box->isChecked()) list += box->objectName().toStdString() + ',';
  }
  list += other_->text().toStdString();
  return reader::FileKinds::from_list(list);
}

void KindsDialog::update_ok() { buttons_->button(QDialogButtonBox::Ok)->setEnabled(chosen().has_value()); }

}  // namespace tarnel::app
