// A picture turned into an image for the screen.
#pragma once

#include <vector>

#include <QImage>
#include <QPainter>
#include <QRect>

#include "picture/picture.h"

namespace main_window::qt {

// An RGB32 copy of the picture's colours, for display only; a null image for
// the empty picture or when there is no memory for the copy. Never throws.
QImage PictureToImage(const picture::Picture& picture) noexcept;

// Draws the picture's pixels inside `area` (picture coordinates) at the same
// place, the colours exactly those of PictureToImage. Only the rows and
// columns of the area are read, a band of rows at a time, through `buffer`,
// which the caller keeps for the next call: it never grows beyond a band of
// the area's width, so painting costs what is on the screen, whatever the
// picture's size. Draws nothing where it cannot get the memory. Never throws.
void DrawPictureArea(QPainter& painter, const picture::Picture& picture, const QRect& area,
                     std::vector<QRgb>& buffer) noexcept;

}  // namespace main_window::qt
