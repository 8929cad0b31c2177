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

class TForm1 final : public main_window::qt::TForm {
 public:
  explicit TForm1(main_window::qt::TApplication& application);
  ~TForm1() override;

  // The components, in the order the window creates them.
  main_window::qt::TImage* Image1;
  main_window::qt::TButton* Button1;
  main_window::qt::TButton* Button2;
  main_window::qt::TEdit* Edit1;
  main_window::qt::TLabel* Label1;
  main_window::qt::TLabel* Label2;
  main_window::qt::TEdit* Edit2;
  main_window::qt::TLabel* Label3;
  main_window::qt::TLabel* Label4;
  main_window::qt::TEdit* Edit3;
  main_window::qt::TLabel* Label5;
  main_window::qt::TLabel* Label6;
  main_window::qt::TImage* Image2;
  main_window::qt::TButton* Button3;
  main_window::qt::TButton* Button4;
  main_window::qt::TSaveDialog* SaveDialog1;
  main_window::qt::TLabel* Label7;
  main_window::qt::TButton* Button5;
  main_window::qt::TOpenDialog* OpenDialog1;
  main_window::qt::TEdit* Edit4;
  main_window::qt::TEdit* Edit5;
  main_window::qt::TEdit* Edit6;
  main_window::qt::TLabel* Label8;
  main_window::qt::TLabel* Label9;
  main_window::qt::TLabel* Label10;
  main_window::qt::TLabel* Label11;
  main_window::qt::TLabel* Label12;
  main_window::qt::TLabel* Label13;
  main_window::qt::TEdit* Edit7;
  main_window::qt::TButton* Button6;
  main_window::qt::TLabel* Label14;
  main_window::qt::TLabel* Label15;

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
