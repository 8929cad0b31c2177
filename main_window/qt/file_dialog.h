// The open and save dialogs as the window uses them: Execute() shows the
// dialog and answers whether a name was chosen; FileName is that name, kept
// for the next Execute() of the same dialog.
#pragma once

#include <memory>
#include <string>

#include <QString>

#include "main_window/qt/file_chooser.h"
#include "main_window/qt/form.h"

namespace main_window::qt {

class TFileDialog {
 public:
  TFileDialog(TForm& owner, FileDialogKind kind);
  virtual ~TFileDialog() = default;

  bool Execute();
  const QString& FileName() const { return file_name_; }
  // The name as the file system takes it.
  std::string FileNameForSystem() const;

  // The seam for tests.
  void SetChooser(std::shared_ptr<FileChooser> chooser) { chooser_ = std::move(chooser); }

 private:
  TForm& owner_;
  FileDialogKind kind_;
  QString file_name_;
  std::shared_ptr<FileChooser> chooser_;
};

class TOpenDialog final : public TFileDialog {
 public:
  explicit TOpenDialog(TForm& owner) : TFileDialog(owner, FileDialogKind::Open) {}
};

class TSaveDialog final : public TFileDialog {
 public:
  explicit TSaveDialog(TForm& owner) : TFileDialog(owner, FileDialogKind::Save) {}
};

}  // namespace main_window::qt
