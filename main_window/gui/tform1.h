// The tool's one window: the seven fields and six buttons on the left, the
// working image to their right, and the hidden source image.
//
// The handlers only wire controls to the core: the transforms, the picture
// and the BMP reader and writer. A failure ends its handler and reaches the
// application object, which reports it; whatever was drawn stays drawn.
#pragma once

#include <memory>

#include "line_art/stripe_transform.h"
#include "main_window/qt/button.h"
#include "main_window/qt/edit.h"
#include "main_window/qt/file_dialog.h"
#include "main_window/qt/form.h"
#include "main_window/qt/image.h"
#include "main_window/qt/label.h"

namespace main_window {

class TForm1 final : public platform::qt::TForm {
 public:
  explicit TForm1(platform::qt::TApplication& application);
  ~TForm1() override;

  // The components, in the order the window creates them.
  platform::qt::TImage* Image1;
  platform::qt::TButton* Button1;
  platform::qt::TButton* Button2;
  platform::qt::TEdit* Edit1;
  platform::qt::TLabel* Label1;
  platform::qt::TLabel* Label2;
  platform::qt::TEdit* Edit2;
  platform::qt::TLabel* Label3;
  platform::qt::TLabel* Label4;
  platform::qt::TEdit* Edit3;
  platform::qt::TLabel* Label5;
  platform::qt::TLabel* Label6;
  platform::qt::TImage* Image2;
  platform::qt::TButton* Button3;
  platform::qt::TButton* Button4;
  platform::qt::TSaveDialog* SaveDialog1;
  platform::qt::TLabel* Label7;
  platform::qt::TButton* Button5;
  platform::qt::TOpenDialog* OpenDialog1;
  platform::qt::TEdit* Edit4;
  platform::qt::TEdit* Edit5;
  platform::qt::TEdit* Edit6;
  platform::qt::TLabel* Label8;
  platform::qt::TLabel* Label9;
  platform::qt::TLabel* Label10;
  platform::qt::TLabel* Label11;
  platform::qt::TLabel* Label12;
  platform::qt::TLabel* Label13;
  platform::qt::TEdit* Edit7;
  platform::qt::TButton* Button6;
  platform::qt::TLabel* Label14;
  platform::qt::TLabel* Label15;

  void FormCreate();
  void Button1Click();  // transform to CMY
  void Button2Click();  // close
  void Button3Click();  // restore
  void Button4Click();  // save the image
  void Button5Click();  // load a new file
  void Button6Click();  // transform to RGB

 private:
  line_art::SettingTexts Fields() const;
};

}  // namespace main_window
