// quellmark: the window program.
#include "main_window/gui/tform1.h"
#include "platform/qt/application.h"

int main(int argc, char** argv) {
  platform::qt::TApplication Application(argc, argv);
  main_window::TForm1* Form1 = nullptr;

  Application.Initialize();
  Application.MainFormOnTaskBar = true;
  Application.CreateForm(Form1);
  Application.Run();
  return 0;
}
