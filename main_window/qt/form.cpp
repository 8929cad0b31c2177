#include "main_window/qt/form.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMargins>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include "main_window/qt/application.h"

namespace main_window::qt {

namespace {

// The frame of a sizeable window with a caption, as the layout was measured
// with: 8 pixels on the left, right and bottom, 31 for the caption bar on top.
// Under a bare X server nothing draws it, so an outer size of 1503 x 866
// leaves a client area of 1487 x 827.
constexpr QMargins kStandardFrame(8, 31, 8, 8);

// The client area: as large as the bounding box of its visible children, so
// that the scroll area around it scrolls exactly as far as the controls reach.
// Hidden controls do not count.
class ClientArea final : public QWidget {
 public:
  ClientArea() { setFocusPolicy(Qt::NoFocus); }

 protected:
  void childEvent(QChildEvent* event) override {
    if (event->child()->isWidgetType()) {
      if (event->added()) event->child()->installEventFilter(this);
      FitChildren();
    }
    QWidget::childEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
        FitChildren();
        break;
      default:
        break;
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  void FitChildren() {
    QSize extent(0, 0);
    for (QObject* child : children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (!widget || widget->isHidden()) continue;
      const QRect area = widget->geometry();
      extent = extent.expandedTo(QSize(area.x() + area.width(), area.y() + area.height()));
    }
    if (extent != size()) resize(extent);
  }
};

}  // namespace

TForm::TForm(TApplication& application)
    : application_(application), scroll_area_(new QScrollArea(this)), client_(new ClientArea) {
  scroll_area_->setFrameShape(QFrame::NoFrame);
  scroll_area_->setFocusPolicy(Qt::NoFocus);
  scroll_area_->horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
  scroll_area_->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
  // Controls keep their place from the top-left corner whatever the window's size.
  scroll_area_->setWidgetResizable(false);
  scroll_area_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll_area_->setWidget(client_);
  client_->resize(0, 0);
  setCentralWidget(scroll_area_);
}

TForm::~TForm() { application_.Forget(this); }

void TForm::SetOuterSize(QSize outer) {
  outer_size_ = outer;
  resize(outer.shrunkBy(kStandardFrame));
}

void TForm::SetTabOrder(std::initializer_list<QWidget*> order) {
  QWidget* previous = nullptr;
  for (QWidget* widget : order) {
    if (previous) setTabOrder(previous, widget);
    previous = widget;
  }
  first_in_tab_order_ = order.size() ? *order.begin() : nullptr;
}

void TForm::DoCreate() { application_.Dispatch(OnCreate); }

void TForm::keyPressEvent(QKeyEvent* event) {
  // Alt+F4 closes the window as the close box does, wherever the focus is
  // (no control takes the keys). A window manager that takes them itself
  // closes the window the same way.
  if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::AltModifier) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TForm::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (event->isAccepted() && application_.MainForm() == this) application_.Terminate();
}

bool TForm::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
      // No control is named the active one: the focus starts on the first
      // that takes it in tab order.
      if (!focusWidget() && first_in_tab_order_) {
        for (QWidget* w = first_in_tab_order_;; w = w->nextInFocusChain()) {
          if (w->isEnabled() && w->isVisibleTo(this) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            break;
          }
          if (w->nextInFocusChain() == first_in_tab_order_) break;
        }
      }
      FitFrame();
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WinIdChange:
      FitFrame();
      break;
    default:
      break;
  }
  return QMainWindow::event(event);
}

void TForm::FitFrame() {
  // A window manager reports its frame only once the window is mapped; then
  // the client area is made what that frame leaves of the outer size.
  if (frame_fitted_ || outer_size_.isEmpty() || !windowHandle()) return;
  const QMargins frame = windowHandle()->frameMargins();
  if (frame.isNull()) return;
  frame_fitted_ = true;
  if (frame != kStandardFrame) resize(outer_size_.shrunkBy(frame));
}

}  // namespace main_window::qt
