// The BMP writer: byte-for-byte round trips and the exact fields it writes.
#include "picture/bmp_writer.h"

#include <gtest/gtest.h>

#include "bmp_test_support.h"
#include "picture/bmp_reader.h"
#include "resources/builtin_picture.h"

namespace {

using picture::EncodeBmp;
using picture::Picture;
using picture::ReadBmp;
using test_support::BmpBuilder;
using test_support::Colours;
using test_support::Grey;
using test_support::U16At;
using test_support::U32At;

using Bytes = std::vector<std::uint8_t>;

TEST(Writer, BuiltinPictureComesBackByteForByte) {
  const auto file = resources::BuiltinPictureFile();
  ASSERT_EQ(file.size(), 975938u);
  const Bytes original(file.begin(), file.end());
  EXPECT_EQ(EncodeBmp(ReadBmp(file)), original);
}

// Files whose headers already hold what the writer writes come back as they
// were: every bit depth of the info form, both row orders, bit fields.
struct Canonical {
  const char* name;
  BmpBuilder fields;
};

std::ostream& operator<<(std::ostream& os, const Canonical& c) { return os << c.name; }

class CanonicalFile : public testing::TestWithParam<Canonical> {};

TEST_P(CanonicalFile, ComesBackByteForByte) {
  BmpBuilder f = GetParam().fields;
  f.width = 5;
  f.height = f.height < 0 ? -3 : 3;
  const std::size_t stride = ((5u * f.bits_per_pixel + 31) / 32) * 4;
  f.image_size = static_cast<std::uint32_t>(stride * 3);
  f.colours_used = static_cast<std::uint32_t>(f.colour_table.size());
  f.pixels.resize(stride * 3);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const Bytes file = f.Bytes();
  EXPECT_EQ(EncodeBmp(ReadBmp(file)), file);
}

BmpBuilder Fields(std::uint16_t bpp, std::int32_t height = 3) {
  BmpBuilder f;
  f.bits_per_pixel = bpp;
  f.height = height;
  return f;
}

BmpBuilder WithTable(BmpBuilder f, int entries) {
  f.colour_table = Grey(entries);
  return f;
}

BmpBuilder WithMasks(BmpBuilder f, std::vector<std::uint32_t> masks) {
  f.compression = 3;
  f.masks_after_header = std::move(masks);
  return f;
}

INSTANTIATE_TEST_SUITE_P(InfoForm, CanonicalFile,
                         testing::Values(Canonical{"Rgb24", Fields(24)}, Canonical{"Rgb24TopDown", Fields(24, -3)},
                                         Canonical{"Rgb24WithTable", WithTable(Fields(24), 3)},
                                         Canonical{"Rgb32", Fields(32)}, Canonical{"Rgb16", Fields(16)},
                                         Canonical{"BitFields16", WithMasks(Fields(16), {0xF800, 0x07E0, 0x001F})},
                                         Canonical{"BitFields32", WithMasks(Fields(32), {0xFF, 0xFF00, 0xFF0000})},
                                         Canonical{"Palette1", WithTable(Fields(1), 2)},
                                         Canonical{"Palette4", WithTable(Fields(4), 16)},
                                         Canonical{"Palette8", WithTable(Fields(8), 256)},
                                         Canonical{"Palette8ShortTable", WithTable(Fields(8), 20)},
                                         Canonical{"Palette8TopDown", WithTable(Fields(8, -3), 256)}),
                         [](const auto& info) { return std::string(info.param.name); });

Bytes Rle8File() {
  BmpBuilder f;
  f.width = 4;
  f.height = 2;
  f.bits_per_pixel = 8;
  f.compression = 1;
  f.colour_table = Grey(256);
  f.colour_table[3] = {0, 0, 255, 0};
  f.pixels = {4, 3, 0, 0, 2, 5, 0, 1};
  f.image_size = static_cast<std::uint32_t>(f.pixels.size());
  return f.Bytes();
}

TEST(Writer, RunLengthFileIsWrittenAsKeptUntilDrawnOn) {
  const Bytes file = Rle8File();
  Picture p = ReadBmp(file);
  EXPECT_EQ(EncodeBmp(p), file);

  // After a drawing: uncompressed 8 bits with the file's table.
  p.FillRect(0, 0, 1, 1, platform::RgbColor(255, 0, 0));
  const Bytes written = EncodeBmp(p);
  EXPECT_NE(written, file);
  EXPECT_EQ(U16At(written, 28), 8);                // bits per pixel
  EXPECT_EQ(U32At(written, 30), 0u);               // compression
  EXPECT_EQ(U32At(written, 46), 256u);             // colours used = entries written
  EXPECT_EQ(U32At(written, 10), 14u + 40 + 1024);  // pixel offset
  const Picture again = ReadBmp(written);
  EXPECT_EQ(Colours(again), Colours(p));
  EXPECT_EQ(again.Format().colour_table, p.Format().colour_table);
}

TEST(Writer, CoreFormStaysCoreAlsoAfterADrawing) {
  BmpBuilder f;
  f.header_size = 12;
  f.width = 3;
  f.height = 2;
  f.bits_per_pixel = 4;
  f.colour_table = Grey(16);
  f.pixels = {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0};
  const Bytes file = f.Bytes();
  Picture p = ReadBmp(file);
  EXPECT_EQ(EncodeBmp(p), file);

  p.FillRect(1, 1, 2, 2, platform::RgbColor(9, 9, 9));
  const Bytes written = EncodeBmp(p);
  ASSERT_EQ(written.size(), file.size());
  EXPECT_EQ(U32At(written, 14), 12u);
  EXPECT_EQ(U32At(written, 10), 14u + 12 + 3 * 16);
  const Picture again = ReadBmp(written);
  EXPECT_EQ(again.Format().header_form, picture::HeaderForm::Core);
  EXPECT_EQ(Colours(again), Colours(p));
  EXPECT_EQ(again.PixelColor(1, 1), platform::RgbColor(9, 9, 9));
}

TEST(Writer, CoreFormPadsAShortTableTo2PowerBpp) {
  picture::PictureFormat format;
  format.width = 1;
  format.height = 1;
  format.bits_per_pixel = 4;
  format.colour_table = Grey(3);
  format.header_form = picture::HeaderForm::Core;
  const Bytes written = EncodeBmp(Picture::Create(format));
  EXPECT_EQ(written.size(), 14u + 12 + 3 * 16 + 4);
  EXPECT_EQ(U32At(written, 2), written.size());
}

TEST(Writer, EightBitPictureKeepsItsTableAfterADrawing) {
  BmpBuilder f = WithTable(Fields(8), 256);
  f.width = 2;
  f.height = 2;
  f.colours_used = 256;
  f.colours_important = 12;
  f.pixels = {1, 2, 0, 0, 3, 4, 0, 0};
  Picture p = ReadBmp(f.Bytes());
  p.FillRect(0, 0, 2, 1, platform::RgbColor(200, 200, 200));
  const Bytes written = EncodeBmp(p);
  EXPECT_EQ(U16At(written, 28), 8);
  EXPECT_EQ(U32At(written, 46), 256u);  // every entry, as the drawing zeroed colours used
  EXPECT_EQ(U32At(written, 50), 0u);    // colours important, zeroed by the drawing
  const Picture again = ReadBmp(written);
  EXPECT_EQ(again.Format().colour_table, Grey(256));
  EXPECT_EQ(again.PixelColor(0, 0), platform::RgbColor(200, 200, 200));
  EXPECT_EQ(again.PixelColor(0, 1), platform::RgbColor(1, 1, 1));
}

TEST(Writer, ColoursUsedLimitsTheTableWritten) {
  picture::PictureFormat format;
  format.width = 1;
  format.height = 1;
  format.bits_per_pixel = 8;
  format.colour_table = Grey(256);
  format.colours_used = 10;
  const Bytes written = EncodeBmp(Picture::Create(format));
  EXPECT_EQ(U32At(written, 46), 10u);
  EXPECT_EQ(written.size(), 14u + 40 + 40 + 4);
}

// Bit-field pictures drawn, written and read again give back their colours,
// with their own masks and with none (where the writer and the picture must
// agree on the defaults).
struct BitFieldCase {
  const char* name;
  std::uint16_t bits_per_pixel;
  std::optional<picture::ChannelMasks> masks;
};

std::ostream& operator<<(std::ostream& os, const BitFieldCase& c) { return os << c.name; }

class BitFieldRoundTrip : public testing::TestWithParam<BitFieldCase> {};

TEST_P(BitFieldRoundTrip, KeepsTheDrawnColours) {
  using platform::RgbColor;
  // Full and empty channels, which every mask holds exactly.
  const std::vector<platform::TColor> exact{RgbColor(0, 0, 0),      RgbColor(255, 0, 0),   RgbColor(0, 255, 0),
                                            RgbColor(0, 0, 255),    RgbColor(255, 255, 0), RgbColor(0, 255, 255),
                                            RgbColor(255, 255, 255)};
  const platform::TColor grey = RgbColor(128, 100, 60);  // rounded to what the masks hold
  picture::PictureFormat format;
  format.width = static_cast<std::int32_t>(exact.size()) + 1;
  format.height = 1;
  format.bits_per_pixel = GetParam().bits_per_pixel;
  format.compression = picture::kCompressionBitFields;
  format.masks = GetParam().masks;
  Picture drawn = Picture::Create(format);
  for (std::size_t x = 0; x < exact.size(); ++x) drawn.FillRect(x, 0, x + 1, 1, exact[x]);
  drawn.FillRect(exact.size(), 0, exact.size() + 1, 1, grey);

  const Picture again = ReadBmp(EncodeBmp(drawn));
  EXPECT_EQ(again.Format().compression, picture::kCompressionBitFields);
  std::vector<platform::TColor> want = exact;
  want.push_back(drawn.PixelColor(static_cast<std::int32_t>(exact.size()), 0));
  EXPECT_EQ(Colours(drawn), want);
  EXPECT_EQ(Colours(again), want);
}

INSTANTIATE_TEST_SUITE_P(
    Bmp, BitFieldRoundTrip,
    testing::Values(BitFieldCase{"Bits16Defaulted", 16, std::nullopt},
                    BitFieldCase{"Bits16Masks565", 16, picture::ChannelMasks{0xF800, 0x07E0, 0x001F}},
                    BitFieldCase{"Bits16Masks444", 16, picture::ChannelMasks{0x0F00, 0x00F0, 0x000F}},
                    BitFieldCase{"Bits32Defaulted", 32, std::nullopt},
                    BitFieldCase{"Bits32MasksRgb", 32, picture::ChannelMasks{0x0000FF, 0x00FF00, 0xFF0000}},
                    BitFieldCase{"Bits32Masks10Bit", 32, picture::ChannelMasks{0x3FF00000, 0x000FFC00, 0x000003FF}}),
    [](const testing::TestParamInfo<BitFieldCase>& info) { return std::string(info.param.name); });

TEST(Writer, HeaderOfAFileWithAGapIsNormalised) {
  BmpBuilder f = WithTable(Fields(8), 256);
  f.width = 1;
  f.height = 1;
  f.gap = {7, 7, 7};
  f.pixels = {5, 0, 0, 0};
  const Bytes written = EncodeBmp(ReadBmp(f.Bytes()));
  EXPECT_EQ(written.size(), f.Bytes().size() - 3);
  EXPECT_EQ(U32At(written, 10), 14u + 40 + 1024);
  EXPECT_EQ(U32At(written, 34), 4u);  // image size filled in
  EXPECT_EQ(ReadBmp(written).PixelColor(0, 0), platform::RgbColor(5, 5, 5));
}

TEST(Writer, EmptyPictureWritesNothing) { EXPECT_TRUE(EncodeBmp(Picture()).empty()); }

}  // namespace
