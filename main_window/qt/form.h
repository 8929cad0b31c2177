// The form: a top-level window whose client area holds the controls at fixed
// pixel positions and scrolls when they reach beyond it.
#pragma once

#include <functional>
#include <initializer_list>

#include <QMainWindow>
#include <QSize>

class QScrollArea;

namespace main_window::qt {

class TApplication;

// A control's place in the client area, in pixels.
struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class TForm : public QMainWindow {
 public:
  explicit TForm(TApplication& application);
  ~TForm() override;

  TApplication& Application() const { return application_; }
  // The parent of every control; its size follows the visible controls.
  QWidget* Client() const { return client_; }

  // The size of the window with its frame. Where no window manager draws a
  // frame, the client area is what a standard frame would leave.
  void SetOuterSize(QSize outer);
  void SetTabOrder(std::initializer_list<QWidget*> order);

  // Run once by the application object after the form is built.
  std::function<void()> OnCreate;
  void DoCreate();

  void Close() { close(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void FitFrame();

  TApplication& application_;
  QScrollArea* scroll_area_;
  QWidget* client_;
  QSize outer_size_;
  QWidget* first_in_tab_order_ = nullptr;
  bool frame_fitted_ = false;
};

}  // namespace main_window::qt
