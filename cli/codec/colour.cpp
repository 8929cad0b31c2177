#include "cli/codec/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>

namespace cli::codec {
namespace {

// What sRGB is, as lcms has it: its colorants and, for each 8-bit level, the
// level that its curve and the inverse of sRGB's give back.
struct SrgbReference {
  std::array<cmsCIEXYZ, 3> colorants{};
  cmsToneCurve* inverse = nullptr;

  SrgbReference() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int i = 0; i < 3; ++i)
      if (const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, tags[i]))) colorants[i] = *xyz;
    if (const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag)))
      inverse = cmsReverseToneCurve(curve);
    cmsCloseProfile(srgb);
  }
};

// Whether a profile is sRGB in all but its bytes (the sRGB profiles cameras
// and programs embed), so that converting through it would change no level:
// such pictures, like untagged ones, are taken as they are.
bool IsSrgbProfile(const void* data, std::size_t size) {
  static const SrgbReference reference;
  if (!reference.inverse || size > std::numeric_limits<cmsUInt32Number>::max()) return false;
  cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
  if (!profile) return false;
  bool same = cmsGetColorSpace(profile) == cmsSigRgbData && cmsIsMatrixShaper(profile);
  const cmsTagSignature colorant_tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature curve_tags[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int i = 0; same && i < 3; ++i) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorant_tags[i]));
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curve_tags[i]));
    same = xyz && curve;
    if (!same) break;
    const cmsCIEXYZ& want = reference.colorants[static_cast<std::size_t>(i)];
    same = std::abs(xyz->X - want.X) < 0.002 && std::abs(xyz->Y - want.Y) < 0.002 && std::abs(xyz->Z - want.Z) < 0.002;
    for (int level = 0; same && level < 256; ++level) {
      const float v = static_cast<float>(level) / 255.0f;
      same = std::abs(cmsEvalToneCurveFloat(reference.inverse, cmsEvalToneCurveFloat(curve, v)) - v) < 0.4f / 255.0f;
    }
  }
  cmsCloseProfile(profile);
  return same;
}

bool Is(VipsInterpretation kind, std::initializer_list<VipsInterpretation> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Through an ICC transform into sRGB, relative colorimetric, at the input's
// depth: from the embedded profile, or (none given) libvips' built-in
// profile for the image's kind (CMYK: its built-in CMYK profile).
bool IccToSrgb(ImagePtr& image, bool embedded) {
  const int depth = image->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
  return Replace(image, [&](VipsImage* in, VipsImage** out) {
    return vips_icc_transform(in, out, "srgb", "embedded", embedded ? TRUE : FALSE, "intent", VIPS_INTENT_RELATIVE,
                              "depth", depth, nullptr);
  });
}

}  // namespace

bool ToPlainColour(ImagePtr& image) {
  if (image->Coding != VIPS_CODING_NONE &&
      !Replace(image, [](VipsImage* in, VipsImage** out) { return vips_image_decode(in, out); }))
    return false;
  const VipsInterpretation kind = vips_image_guess_interpretation(image.get());
  const bool plain = Is(
      kind, {VIPS_INTERPRETATION_sRGB, VIPS_INTERPRETATION_RGB16, VIPS_INTERPRETATION_B_W, VIPS_INTERPRETATION_GREY16});
  // Profiles describe device values: integers of a device colour space.
  const bool device = (image->BandFmt == VIPS_FORMAT_UCHAR || image->BandFmt == VIPS_FORMAT_USHORT) &&
                      (plain || kind == VIPS_INTERPRETATION_CMYK);
  const void* icc = nullptr;
  std::size_t icc_size = 0;
  const bool tagged = device && vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0 &&
                      vips_image_get_blob(image.get(), VIPS_META_ICC_NAME, &icc, &icc_size) == 0;
  bool converted = false;
  if (tagged && !(plain && IsSrgbProfile(icc, icc_size))) {
    converted = IccToSrgb(image, true);
    // A profile that does not fit the pixels (an RGB profile on grey) is
    // ignored, as the pictures' viewers ignore it.
    if (!converted) vips_error_clear();
  }
  if (!converted && kind == VIPS_INTERPRETATION_CMYK) {
    if (!IccToSrgb(image, false)) return false;
  } else if (!converted && !plain) {
    // Lab, XYZ, linear-light float (scRGB) and the rest: by their definitions.
    if (!Replace(image, [](VipsImage* in, VipsImage** out) {
          return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        }))
      return false;
  }
  if (image->BandFmt != VIPS_FORMAT_UCHAR && image->BandFmt != VIPS_FORMAT_USHORT &&
      !Replace(image, [](VipsImage* in, VipsImage** out) { return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr); }))
    return false;
  // Colour and at most one alpha band: of extra channels (a TIFF's), the
  // first is its alpha.
  const int colour = image->Bands >= 3 ? 3 : 1;
  if (image->Bands > colour + 1 && !Replace(image, [colour](VipsImage* in, VipsImage** out) {
        return vips_extract_band(in, out, 0, "n", colour + 1, nullptr);
      }))
    return false;
  return true;
}

}  // namespace cli::codec
