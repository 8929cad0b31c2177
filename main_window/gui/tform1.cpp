#include "main_window/gui/tform1.h"

#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "resources/builtin_picture.h"

namespace main_window {

using files::LoadBmpFile;
using files::SaveBmpFile;
using main_window::qt::TButton;
using main_window::qt::TEdit;
using main_window::qt::TImage;
using main_window::qt::TLabel;
using main_window::qt::TOpenDialog;
using main_window::qt::TSaveDialog;
using picture::Picture;
using picture::ReadBmp;

namespace {

constexpr int kLarge = 16;  // font heights in pixels
constexpr int kSmall = 12;

}  // namespace

TForm1::TForm1(main_window::qt::TApplication& application) : TForm(application) {
  setWindowTitle(QStringLiteral("Quellmark （色RGB & CMY・埋め尽くし  linear） by Tarnevik, March 13, 2016"));
  SetOuterSize(QSize(1503, 866));

  Image1 = new TImage(*this, "Image1", {344, 48, 510, 637}, /*auto_size=*/true, /*visible=*/true);
  Image1->SetPicture(ReadBmp(resources::BuiltinPictureFile()));
  Button1 = new TButton(*this, "Button1", {56, 304, 152, 41}, QStringLiteral("transform to CMY"), kLarge);
  Button2 = new TButton(*this, "Button2", {56, 704, 137, 57}, QStringLiteral("close"), kLarge);
  Edit1 = new TEdit(*this, "Edit1", {104, 16, 73, 27}, QStringLiteral("6"), kLarge);
  Label1 = new TLabel(*this, "Label1", {183, 19, 33, 19}, QStringLiteral("pixel"), kLarge);
  Label2 = new TLabel(*this, "Label2", {18, 19, 80, 19}, QStringLiteral("周期（偶数）"), kLarge);
  Edit2 = new TEdit(*this, "Edit2", {104, 56, 73, 27}, QStringLiteral("0"), kLarge);
  Label3 = new TLabel(*this, "Label3", {183, 59, 33, 19}, QStringLiteral("pixel"), kLarge);
  Label4 = new TLabel(*this, "Label4", {35, 59, 45, 19}, QStringLiteral("ギャップ"), kLarge);
  Edit3 = new TEdit(*this, "Edit3", {143, 101, 73, 27}, QStringLiteral("32"), kLarge);
  Edit3->setEnabled(false);
  Label5 = new TLabel(*this, "Label5", {69, 104, 58, 19}, QStringLiteral("1 pixel /"), kLarge);
  Label6 = new TLabel(*this, "Label6", {23, 104, 32, 19}, QStringLiteral("信号"), kLarge);
  Image2 = new TImage(*this, "Image2", {1000, 80, 105, 105}, /*auto_size=*/false, /*visible=*/false);
  Button3 = new TButton(*this, "Button3", {56, 432, 137, 41}, QStringLiteral("元に戻す"), kLarge);
  Button4 = new TButton(*this, "Button4", {56, 560, 160, 41}, QStringLiteral("save the image"), kLarge);
  SaveDialog1 = new TSaveDialog(*this);
  Label7 = new TLabel(*this, "Label7", {98, 607, 79, 14}, QStringLiteral("bmpファイルのみ"), kSmall);
  Button5 = new TButton(*this, "Button5", {56, 504, 155, 41}, QStringLiteral("新規ファイル読み込み"), kLarge);
  OpenDialog1 = new TOpenDialog(*this);
  Edit4 = new TEdit(*this, "Edit4", {56, 240, 73, 27}, QStringLiteral("255"), kLarge);
  Edit5 = new TEdit(*this, "Edit5", {135, 240, 73, 27}, QStringLiteral("255"), kLarge);
  Edit6 = new TEdit(*this, "Edit6", {214, 240, 73, 27}, QStringLiteral("255"), kLarge);
  Label8 = new TLabel(*this, "Label8", {88, 215, 10, 19}, QStringLiteral("R"), kLarge);
  Label9 = new TLabel(*this, "Label9", {160, 215, 11, 19}, QStringLiteral("G"), kLarge);
  Label10 = new TLabel(*this, "Label10", {240, 215, 9, 19}, QStringLiteral("B"), kLarge);
  Label11 = new TLabel(*this, "Label11", {104, 190, 83, 19}, QStringLiteral("background"), kLarge);
  Label12 = new TLabel(*this, "Label12", {183, 147, 33, 19}, QStringLiteral("pixel"), kLarge);
  Label13 = new TLabel(*this, "Label13", {24, 147, 56, 19}, QStringLiteral("色の太さ"), kLarge);
  Edit7 = new TEdit(*this, "Edit7", {104, 144, 73, 27}, QStringLiteral("2"), kLarge);
  Button6 = new TButton(*this, "Button6", {56, 361, 152, 41}, QStringLiteral("transform to RGB"), kLarge);
  Label14 = new TLabel(*this, "Label14", {231, 314, 64, 19}, QStringLiteral("加法混色"), kLarge);
  Label15 = new TLabel(*this, "Label15", {231, 371, 64, 19}, QStringLiteral("減法混色"), kLarge);

  SetTabOrder({Button1, Button2, Edit1, Edit2, Edit3, Button3, Button4, Button5, Edit4, Edit5, Edit6, Edit7, Button6});

  OnCreate = [this] { FormCreate(); };
  Button1->OnClick = [this] { Button1Click(); };
  Button2->OnClick = [this] { Button2Click(); };
  Button3->OnClick = [this] { Button3Click(); };
  Button4->OnClick = [this] { Button4Click(); };
  Button5->OnClick = [this] { Button5Click(); };
  Button6->OnClick = [this] { Button6Click(); };
}

// No other component is deleted here, so a further dialog made with new needs its own line.
TForm1::~TForm1() {
  delete SaveDialog1;
  delete OpenDialog1;
}

// Texts go out as typed; conversion errors arise later, inside the transform. The initial field
// texts equal the defaults of SettingTexts, so change both together.
line_art::SettingTexts TForm1::Fields() const {
  line_art::SettingTexts texts;
  texts.period = Edit1->Text();
  texts.gap = Edit2->Text();
  texts.signal = Edit3->Text();
  texts.red = Edit4->Text();
  texts.green = Edit5->Text();
  texts.blue = Edit6->Text();
  texts.colour_width = Edit7->Text();
  return texts;
}

void TForm1::FormCreate() { Image2->SetPicture(Image1->Picture()); }

// With valid colours but a period of "x", the conversion throws after the background is taken, and
// Image1 is left filled with that colour. A bad colour throws before anything is drawn.
void TForm1::Button1Click() {
  line_art::TransformToCmy(Fields(), Image1->Width(), Image1->Height(), Image2->Canvas(), Image1->Canvas());
}

void TForm1::Button2Click() { Close(); }

void TForm1::Button3Click() { Image1->SetPicture(Image2->Picture()); }

void TForm1::Button4Click() {
  // Taken before the dialog opens, so the file gets the picture as it was at the click.
  const Picture bmp = Image1->Picture();
  if (SaveDialog1->Execute()) SaveBmpFile(bmp, SaveDialog1->FileNameForSystem());
}

void TForm1::Button5Click() {
  // A cancelled dialog changes nothing: neither image becomes anything new.
  if (!OpenDialog1->Execute()) return;
  // Loaded into a local first: if reading throws, both images keep their pictures.
  const Picture bmp = LoadBmpFile(OpenDialog1->FileNameForSystem());
  Image1->SetPicture(bmp);
  // Must follow the line above, or Image2 would receive the old picture.
  Image2->SetPicture(Image1->Picture());
}

void TForm1::Button6Click() {
  line_art::TransformToRgb(Fields(), Image1->Width(), Image1->Height(), Image2->Canvas(), Image1->Canvas());
}

}  // namespace main_window
