// The BMP reader on files built field by field: what it refuses, with which
// error, and what each accepted form decodes to.
#include "picture/bmp_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "bmp_test_support.h"
#include "platform/exceptions.h"

namespace {

using picture::ColorEntry;
using picture::Picture;
using platform::RgbColor;
using platform::TColor;
using test_support::BmpBuilder;
using test_support::Colours;
using test_support::Grey;
using test_support::ReadOutcome;

using Bytes = std::vector<std::uint8_t>;

Bytes Build(const std::function<void(BmpBuilder&)>& change) {
  BmpBuilder b;
  b.pixels.assign(16, 0);  // 2 rows of 6 bytes padded to 8
  change(b);
  return b.Bytes();
}

Bytes Prefix(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// ---------------------------------------------------------------------------
// Refusals: each row of the failure table, and the headers this reader does
// not make into a picture.

struct Refusal {
  const char* name;
  Bytes bytes;
  const char* outcome;
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.name; }

class ReaderRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(ReaderRefuses, WithTheExpectedError) { EXPECT_EQ(ReadOutcome(GetParam().bytes), GetParam().outcome); }

const Bytes kValid = Build([](BmpBuilder&) {});

Bytes With8BitTableCut() {
  Bytes b = Build([](BmpBuilder& f) {
    f.bits_per_pixel = 8;
    f.colour_table = Grey(256);
    f.pixels.clear();
  });
  return Prefix(b, 54 + 100 * 4 + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Bmp, ReaderRefuses,
    testing::Values(
        // A file of 0 bytes is refused rather than read as the empty picture.
        Refusal{"Empty", {}, "EInvalidGraphic"}, Refusal{"OneByte", Prefix(kValid, 1), "EReadError"},
        Refusal{"ThirteenBytes", Prefix(kValid, 13), "EReadError"},
        Refusal{"FileHeaderOnly", Prefix(kValid, 14), "EReadError"},
        Refusal{"EndsInsideInfoHeader", Prefix(kValid, 40), "EReadError"},
        Refusal{"EndsInsideCoreHeader", Prefix(Build([](BmpBuilder& f) { f.header_size = 12; }), 20), "EReadError"},
        Refusal{"PngSignature", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
                "EInvalidGraphic"},
        Refusal{"TextFile", Bytes(20, 'a'), "EInvalidGraphic"},
        Refusal{"BitmapArrayContainer",
                [] {
                  Bytes b = kValid;
                  b[1] = 'A';
                  return b;
                }(),
                "EInvalidGraphic"},
        Refusal{"PlanesZero", Build([](BmpBuilder& f) { f.planes = 0; }), "EInvalidGraphic"},
        Refusal{"PlanesTwo", Build([](BmpBuilder& f) { f.planes = 2; }), "EInvalidGraphic"},
        Refusal{"CorePlanesTwo", Build([](BmpBuilder& f) {
                  f.header_size = 12;
                  f.planes = 2;
                }),
                "EInvalidGraphic"},
        Refusal{"MasksCut",
                Prefix(Build([](BmpBuilder& f) {
                         f.bits_per_pixel = 16;
                         f.compression = 3;
                         f.masks_after_header = {0xF800, 0x07E0, 0x001F};
                       }),
                       54 + 8),
                "EReadError"},
        Refusal{"ColourTableCut", With8BitTableCut(), "EReadError"},
        Refusal{"ColoursUsedAbsurd", Build([](BmpBuilder& f) {
                  f.bits_per_pixel = 8;
                  f.colours_used = 0x40000000;
                }),
                "EReadError"},
        Refusal{"AbsurdSizeForFile", Build([](BmpBuilder& f) {
                  f.width = 50000;
                  f.height = 50000;
                  f.pixels.clear();
                }),
                "EInvalidGraphic"},
        Refusal{"ImplausibleForFile", Build([](BmpBuilder& f) {
                  f.width = 5000;
                  f.height = 5000;
                }),
                "EInvalidGraphic"},
        Refusal{"BeyondAnyLimit", Build([](BmpBuilder& f) {
                  f.width = INT32_MAX;
                  f.height = INT32_MAX;
                  f.bits_per_pixel = 32;
                }),
                "EInvalidGraphic"},
        Refusal{"WidthZero", Build([](BmpBuilder& f) { f.width = 0; }), "EInvalidGraphic"},
        Refusal{"WidthNegative", Build([](BmpBuilder& f) { f.width = -2; }), "EInvalidGraphic"},
        Refusal{"HeightZero", Build([](BmpBuilder& f) { f.height = 0; }), "EInvalidGraphic"},
        Refusal{"HeightMinimum", Build([](BmpBuilder& f) { f.height = INT32_MIN; }), "EInvalidGraphic"},
        Refusal{"CoreWidthZero", Build([](BmpBuilder& f) {
                  f.header_size = 12;
                  f.width = 0;
                }),
                "EInvalidGraphic"},
        Refusal{"TwoBitsPerPixel", Build([](BmpBuilder& f) { f.bits_per_pixel = 2; }), "EInvalidGraphic"},
        Refusal{"SixtyFourBitsPerPixel", Build([](BmpBuilder& f) { f.bits_per_pixel = 64; }), "EInvalidGraphic"},
        Refusal{"BitFieldsAt24Bits", Build([](BmpBuilder& f) { f.compression = 3; }), "EInvalidGraphic"},
        Refusal{"EmbeddedJpeg", Build([](BmpBuilder& f) { f.compression = 4; }), "EInvalidGraphic"},
        Refusal{"EmbeddedPng", Build([](BmpBuilder& f) { f.compression = 5; }), "EInvalidGraphic"},
        Refusal{"Rle8At4Bits", Build([](BmpBuilder& f) {
                  f.bits_per_pixel = 4;
                  f.compression = 1;
                }),
                "EInvalidGraphic"},
        Refusal{"RleTopDown", Build([](BmpBuilder& f) {
                  f.bits_per_pixel = 8;
                  f.compression = 1;
                  f.height = -2;
                }),
                "EInvalidGraphic"},
        Refusal{"UnknownHeaderSize", Build([](BmpBuilder& f) { f.header_size = 66; }), "EInvalidGraphic"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Decoding: each accepted form, with the colours it must show top-down.

struct Decode {
  const char* name;
  Bytes bytes;
  std::int32_t width, height;
  std::vector<TColor> colours;  // top-down, left to right
};

std::ostream& operator<<(std::ostream& os, const Decode& d) { return os << d.name; }

class ReaderDecodes : public testing::TestWithParam<Decode> {};

TEST_P(ReaderDecodes, ToTheExpectedColours) {
  const Picture picture = picture::ReadBmp(GetParam().bytes);
  EXPECT_EQ(picture.Width(), GetParam().width);
  EXPECT_EQ(picture.Height(), GetParam().height);
  EXPECT_EQ(Colours(picture), GetParam().colours);
}

const TColor kRed = RgbColor(255, 0, 0), kGreen = RgbColor(0, 255, 0), kBlue = RgbColor(0, 0, 255),
             kWhite = RgbColor(255, 255, 255), kBlack = 0;

// 2 x 2 24-bit rows: the first stored row is the bottom one.
const Bytes kBgrRows = {0,   0, 255, 0,   255, 0,   0, 0,   // red, green + padding
                        255, 0, 0,   255, 255, 255, 0, 0};  // blue, white + padding

Bytes Rle(std::uint32_t compression, std::int32_t width, std::int32_t height, int colours, Bytes stream) {
  BmpBuilder f;
  f.width = width;
  f.height = height;
  f.bits_per_pixel = compression == 1 ? 8 : 4;
  f.compression = compression;
  f.colour_table = Grey(colours);
  f.image_size = static_cast<std::uint32_t>(stream.size());
  f.pixels = std::move(stream);
  return f.Bytes();
}

TColor G(int v) { return RgbColor(v, v, v); }

INSTANTIATE_TEST_SUITE_P(
    Bmp, ReaderDecodes,
    testing::Values(
        Decode{"BottomUp24", Build([](BmpBuilder& f) { f.pixels = kBgrRows; }), 2, 2, {kBlue, kWhite, kRed, kGreen}},
        Decode{"TopDown24",
               Build([](BmpBuilder& f) {
                 f.pixels = kBgrRows;
                 f.height = -2;
               }),
               2,
               2,
               {kRed, kGreen, kBlue, kWhite}},
        Decode{"Plain32",
               Build([](BmpBuilder& f) {
                 f.width = 1;
                 f.bits_per_pixel = 32;
                 f.pixels = {0x10, 0x20, 0x30, 0xFF, 0x01, 0x02, 0x03, 0x04};
               }),
               1,
               2,
               {RgbColor(3, 2, 1), RgbColor(0x30, 0x20, 0x10)}},
        // A 16-bit file without masks is 5-5-5; 31 of 5 bits reads 255.
        Decode{"Plain16Is555",
               Build([](BmpBuilder& f) {
                 f.width = 4;
                 f.height = 1;
                 f.bits_per_pixel = 16;
                 f.pixels = {0xFF, 0x7F, 0x00, 0x7C, 0x1F, 0x00, 0x01, 0x00};
               }),
               4,
               1,
               {kWhite, kRed, kBlue, RgbColor(0, 0, 8)}},
        Decode{"BitFields565AfterHeader",
               Build([](BmpBuilder& f) {
                 f.width = 3;
                 f.height = 1;
                 f.bits_per_pixel = 16;
                 f.compression = 3;
                 f.masks_after_header = {0xF800, 0x07E0, 0x001F};
                 f.pixels = {0x00, 0xF8, 0xE0, 0x07, 0x20, 0x00, 0, 0};
               }),
               3,
               1,
               {kRed, kGreen, RgbColor(0, 4, 0)}},
        // Masks inside a V5 header, channels in unusual places.
        Decode{"BitFields32InV5Header",
               Build([](BmpBuilder& f) {
                 f.header_size = 124;
                 f.width = 1;
                 f.height = 1;
                 f.bits_per_pixel = 32;
                 f.compression = 3;
                 f.masks_in_header = {0xFF000000, 0x00000FF0, 0x00FF0000};
                 f.pixels = {0x10, 0x02, 0x03, 0x01};  // red 0x01, green 0x21, blue 0x03
               }),
               1,
               1,
               {RgbColor(0x01, 0x21, 0x03)}},
        Decode{"Palette1Bit",
               Build([](BmpBuilder& f) {
                 f.width = 3;
                 f.height = 1;
                 f.bits_per_pixel = 1;
                 f.colour_table = {{255, 0, 0, 0}, {0, 0, 255, 0}};
                 f.pixels = {0b10100000, 0, 0, 0};
               }),
               3,
               1,
               {kRed, kBlue, kRed}},
        Decode{"Palette4Bit",
               Build([](BmpBuilder& f) {
                 f.width = 3;
                 f.height = 1;
                 f.bits_per_pixel = 4;
                 f.colour_table = Grey(16);
                 f.pixels = {0x1F, 0x70, 0, 0};
               }),
               3,
               1,
               {G(1), G(15), G(7)}},
        // An index past the table reads black.
        Decode{"Palette8BitShortTable",
               Build([](BmpBuilder& f) {
                 f.width = 2;
                 f.height = 1;
                 f.bits_per_pixel = 8;
                 f.colours_used = 3;
                 f.colour_table = Grey(3);
                 f.pixels = {2, 200, 0, 0};
               }),
               2,
               1,
               {G(2), kBlack}},
        Decode{"CoreHeader3ByteEntries",
               Build([](BmpBuilder& f) {
                 f.header_size = 12;
                 f.width = 2;
                 f.height = 1;
                 f.bits_per_pixel = 8;
                 f.colour_table = Grey(256);
                 f.colour_table[7] = {0, 0, 255, 0};
                 f.pixels = {7, 9, 0, 0};
               }),
               2,
               1,
               {kRed, G(9)}},
        // Three hundred entries: all are read, the pixels follow them.
        Decode{"OversizedTable",
               Build([](BmpBuilder& f) {
                 f.width = 1;
                 f.height = 1;
                 f.bits_per_pixel = 8;
                 f.colours_used = 300;
                 f.colour_table = Grey(300);
                 f.pixels = {255, 0, 0, 0};
               }),
               1,
               1,
               {G(255)}},
        Decode{"OffsetGapHonoured",
               Build([](BmpBuilder& f) {
                 f.width = 1;
                 f.height = 1;
                 f.bits_per_pixel = 8;
                 f.colour_table = Grey(256);
                 f.gap = {99, 99, 99, 99, 99};
                 f.pixels = {42, 0, 0, 0};
               }),
               1,
               1,
               {G(42)}},
        // An offset into the headers would read them as pixels: ignored.
        Decode{"OffsetIntoHeadersIgnored",
               Build([](BmpBuilder& f) {
                 f.pixels = kBgrRows;
                 f.pixel_offset = 20;
               }),
               2,
               2,
               {kBlue, kWhite, kRed, kGreen}},
        Decode{"OffsetPastEndIgnored",
               Build([](BmpBuilder& f) {
                 f.pixels = kBgrRows;
                 f.pixel_offset = 5000;
               }),
               2,
               2,
               {kBlue, kWhite, kRed, kGreen}},
        // The missing end of the array is 0: the top row of a bottom-up picture.
        Decode{"PixelArrayCutShort",
               Build([](BmpBuilder& f) { f.pixels = Bytes(kBgrRows.begin(), kBgrRows.begin() + 9); }),
               2,
               2,
               {kBlue, kBlack, kRed, kGreen}},
        // Encoded run, end of line, absolute run of 3 (padded), delta, end of bitmap.
        Decode{"Rle8",
               Rle(1, 4, 3, 256, {2, 5, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 0, 1, 1, 9, 0, 1}),
               4,
               3,
               {G(0), G(0), G(0), G(9), G(1), G(2), G(3), G(0), G(5), G(5), G(0), G(0)}},
        // A run past the right edge is dropped, not wrapped into the next row.
        Decode{"Rle8RunPastEdge", Rle(1, 2, 2, 256, {5, 7, 0, 0, 1, 8, 0, 1}), 2, 2, {G(8), G(0), G(7), G(7)}},
        // RLE4: runs alternate the two nibbles; an absolute run of 5 takes 3
        // bytes and a padding byte.
        Decode{"Rle4",
               Rle(2, 6, 2, 16, {3, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 2, 0xFF, 0, 1}),
               6,
               2,
               {G(3), G(4), G(5), G(6), G(7), G(15), G(1), G(2), G(1), G(0), G(0), G(0)}},
        // A stream cut inside an absolute run leaves the rest 0.
        Decode{"Rle8CutShort", Rle(1, 3, 1, 256, {1, 6, 0, 5, 1}), 3, 1, {G(6), G(0), G(0)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, CarriesTheHeaderValues) {
  const Picture p = picture::ReadBmp(Build([](BmpBuilder& f) {
    f.bits_per_pixel = 8;
    f.height = -2;
    f.colours_used = 200;
    f.colours_important = 17;
    f.colour_table = Grey(200);
    f.x_pixels_per_metre = 1000;
    f.y_pixels_per_metre = -5;
    f.pixels.assign(8, 0);
  }));
  const auto& f = p.Format();
  EXPECT_EQ(f.bits_per_pixel, 8);
  EXPECT_EQ(f.row_order, picture::RowOrder::TopDown);
  EXPECT_EQ(f.colour_table.size(), 200u);
  EXPECT_EQ(f.colours_used, 200u);
  EXPECT_EQ(f.colours_important, 17u);
  EXPECT_EQ(f.x_pixels_per_metre, 1000);
  EXPECT_EQ(f.y_pixels_per_metre, -5);
  EXPECT_EQ(f.header_form, picture::HeaderForm::Info);
  EXPECT_EQ(p.KeptFileBytes(), nullptr);

  const Picture core = picture::ReadBmp(Build([](BmpBuilder& f) { f.header_size = 12; }));
  EXPECT_EQ(core.Format().header_form, picture::HeaderForm::Core);
}

TEST(Reader, OversizedTableKeeps256Entries) {
  const Picture p = picture::ReadBmp(Build([](BmpBuilder& f) {
    f.bits_per_pixel = 8;
    f.colours_used = 300;
    f.colour_table = Grey(300);
  }));
  EXPECT_EQ(p.Format().colour_table.size(), 256u);
}

TEST(Reader, BitFieldsKeepTheirMasks) {
  const Picture p = picture::ReadBmp(Build([](BmpBuilder& f) {
    f.bits_per_pixel = 16;
    f.compression = 3;
    f.masks_after_header = {0xF800, 0x07E0, 0x001F};
    f.pixels.assign(8, 0);
  }));
  EXPECT_EQ(p.Format().compression, picture::kCompressionBitFields);
  ASSERT_TRUE(p.Format().masks.has_value());
  EXPECT_EQ(*p.Format().masks, (picture::ChannelMasks{0xF800, 0x07E0, 0x001F}));
}

TEST(Reader, RunLengthFileKeepsItsBytesAndDecodesUncompressed) {
  const Bytes file = Rle(2, 4, 2, 16, {4, 0x12, 0, 1});
  const Picture p = picture::ReadBmp(file);
  EXPECT_EQ(p.Format().bits_per_pixel, 4);
  EXPECT_EQ(p.Format().compression, picture::kCompressionNone);
  EXPECT_EQ(p.Format().colour_table.size(), 16u);
  ASSERT_NE(p.KeptFileBytes(), nullptr);
  EXPECT_EQ(*p.KeptFileBytes(), file);
}

}  // namespace
