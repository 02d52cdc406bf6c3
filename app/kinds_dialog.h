// The 文件类型… dialog: a check box for each kind the program knows, in the
// groups 文本, Word, 表格, 演示, 其他, and a field of further extensions read
// as plain text.
#pragma once

#include <QDialog>

#include <optional>
#include <vector>

#include "reader/file_kind.h"

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;

namespace tarnel::app {

class KindsDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows `kinds` ticked. With `overridden`, says that TARNEL_KINDS decides
  // this run and the choice applies to later ones.
  KindsDialog(const reader::FileKinds& kinds, bool overridden, QWidget* parent = nullptr);

  // The kinds ticked and named; nothing chosen at all leaves 确定 disabled.
  std::optional<reader::FileKinds> chosen() const;

 private:
  void update_ok();

  // Each box's object name is its kind's extension, by which tests find it.
  std::vector<QCheckBox*> boxes_;
  QLineEdit* other_;
  QDialogButtonBox* buttons_;
};

}  // namespace tarnel::app
