// quellmark_stripe_art loaded as a host loads it (dlopen, the f0r_* entry
// points), against the engine run on the same frame as a 24-bit picture.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "line_art/stripe_transform.h"
#include "picture/picture.h"

namespace {

// Loads the frei0r module through dlopen and compares what its f0r_update writes, pixel for pixel,
// with the picture the stripe engine makes of the same frame. The entry points are resolved once
// per process and f0r_init is called then; the fixture gives the tests that one table. A test
// constructs an instance, sets its parameters, updates it and destructs it. For the picture tests,
// a seeded random frame goes both to the module and to a reference path, which lays it over the
// background before running the engine.
struct Module {
  void* handle = nullptr;
  int (*init)() = nullptr;
  void (*plugin_info)(f0r_plugin_info_t*) = nullptr;
  void (*param_info)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*get)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*) = nullptr;

  // When dlopen fails, the pointers all stay null and nothing is called, so SetUp can report the
  // failure.
  Module() {
    // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the load
    // instead of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    handle = dlopen(QUELLMARK_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    Load(init, "f0r_init");
    Load(plugin_info, "f0r_get_plugin_info");
    Load(param_info, "f0r_get_param_info");
    Load(construct, "f0r_construct");
    Load(destruct, "f0r_destruct");
    Load(set, "f0r_set_param_value");
    Load(get, "f0r_get_param_value");
    Load(update, "f0r_update");
    init();
  }
  template <typename F>
  void Load(F& f, const char* name) {
    // The member passed in supplies the function type. A name the module does not export leaves it
    // null, which SetUp checks.
    f = reinterpret_cast<F>(dlsym(handle, name));
  }
};

// The static is built on the first call and kept for the rest of the process; the handle is not
// closed between tests.
const Module& TheModule() {
  static const Module module;
  return module;
}

class Frei0rModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m.handle, nullptr) << dlerror();
    ASSERT_TRUE(m.init && m.plugin_info && m.param_info && m.construct && m.destruct && m.set && m.get && m.update);
  }
  // Initialised while the fixture is constructed, hence before SetUp reads it.
  const Module& m = TheModule();
};

// In whole pixels and 8-bit channels. The defaults equal those a new instance reports in the
// round-trip test.
struct Settings {
  const char* mode = "cmy";
  int period = 6, gap = 0, colour_width = 2;
  std::uint8_t bg[3] = {255, 255, 255};
};

// Each value is passed by address, for the mode the address of a char pointer. The indices must
// follow the order in which the module lists its parameters.
void Apply(const Module& m, f0r_instance_t instance, const Settings& s) {
  const char* mode = s.mode;
  m.set(instance, &mode, 0);
  // Lengths travel as thousandths: 6 pixels become 0.006, and 1000 pixels reach the top value,
  // 1.0.
  double value = s.period / 1000.0;
  m.set(instance, &value, 1);
  value = s.gap / 1000.0;
  m.set(instance, &value, 2);
  value = s.colour_width / 1000.0;
  m.set(instance, &value, 3);
  f0r_param_color_t colour{s.bg[0] / 255.0f, s.bg[1] / 255.0f, s.bg[2] / 255.0f};
  m.set(instance, &colour, 4);
}

// RGBA frames, alpha by `alpha`: 255 (opaque), -1 (random) or that value.
std::vector<std::uint32_t> RandomFrame(int w, int h, int alpha, std::uint32_t seed) {
  // A fixed seed gives the same frame on each run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::vector<std::uint32_t> frame(static_cast<std::size_t>(w) * h);
  for (std::uint32_t& pixel : frame) {
    pixel = random() & 0x00FFFFFFu;
    const std::uint32_t a = alpha < 0 ? random() & 0xFF : static_cast<std::uint32_t>(alpha);
    pixel |= a << 24;  // bytes red, green, blue, alpha on this little-endian machine
  }
  return frame;
}

// The picture quellmark-cli makes of the frame: laid over the background,
// a 24-bit picture, transformed; as opaque RGBA.
std::vector<std::uint32_t> Expected(const std::vector<std::uint32_t>& frame, int w, int h, const Settings& s) {
  picture::PictureFormat format;
  format.width = w;
  format.height = h;
  format.row_order = picture::RowOrder::TopDown;
  picture::Picture picture = picture::Picture::Create(format);
  std::uint8_t* rows = picture.PixelArrayForWriting(true).data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto* in = reinterpret_cast<const std::uint8_t*>(&frame[static_cast<std::size_t>(y) * w + x]);
      std::uint8_t* out = rows + picture.RowStride() * y + 3 * x;
      for (int c = 0; c < 3; ++c)
        out[2 - c] = static_cast<std::uint8_t>((in[c] * in[3] + s.bg[c] * (255 - in[3]) + 127) / 255);
    }
  }
  picture::PictureCanvas canvas(picture);
  line_art::StripeSettings values;
  values.period = s.period;
  values.gap = s.gap;
  values.colour_width = s.colour_width;
  values.red = s.bg[0];
  values.green = s.bg[1];
  values.blue = s.bg[2];
  line_art::FastPathOptions options;
  options.threads = 1;
  line_art::RunStripeTransform(std::string(s.mode) == "rgb" ? line_art::StripeKind::Rgb : line_art::StripeKind::Cmy,
                               values, w, h, canvas, canvas, options);
  std::vector<std::uint32_t> expected(frame.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = picture.RowForReading(y) + 3 * x;
      expected[static_cast<std::size_t>(y) * w + x] =
          p[2] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16) | 0xFF000000u;
    }
  return expected;
}

::testing::AssertionResult SameFrame(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want,
                                     int w) {
  // Bounded by the wanted frame, so `got` must hold at least as many pixels. With w = 7, index 16
  // is reported as x 2, y 2.
  for (std::size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure()
             << "pixel x " << i % w << " y " << i / w << ": " << std::hex << got[i] << " instead of " << want[i];
  return ::testing::AssertionSuccess();
}

TEST_F(Frei0rModule, DescribesAnRgbaFilterWithItsFiveParameters) {
  f0r_plugin_info_t info{};
  m.plugin_info(&info);
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, 5);
  const struct {
    const char* name;
    int type;
  } params[] = {{"mode", F0R_PARAM_STRING},
                {"period", F0R_PARAM_DOUBLE},
                {"gap", F0R_PARAM_DOUBLE},
                {"colour-width", F0R_PARAM_DOUBLE},
                {"background", F0R_PARAM_COLOR}};
  for (int i = 0; i < 5; ++i) {
    f0r_param_info_t p{};
    m.param_info(&p, i);
    EXPECT_STREQ(p.name, params[i].name);
    EXPECT_EQ(p.type, params[i].type) << p.name;
  }
}

TEST_F(Frei0rModule, ParametersRoundTripAsWholePixels) {
  f0r_instance_t instance = m.construct(16, 8);
  ASSERT_NE(instance, nullptr);
  const auto get_double = [&](int index) {
    double value = -1;
    m.get(instance, &value, index);
    return value;
  };
  const auto mode = [&] {
    char* text = nullptr;
    m.get(instance, &text, 0);
    return std::string(text ? text : "(null)");
  };
  // The command-line tool's defaults.
  EXPECT_EQ(mode(), "cmy");
  EXPECT_DOUBLE_EQ(get_double(1), 0.006);
  EXPECT_DOUBLE_EQ(get_double(2), 0.0);
  EXPECT_DOUBLE_EQ(get_double(3), 0.002);
  f0r_param_color_t colour{};
  m.get(instance, &colour, 4);
  EXPECT_EQ(colour.r, 1.0f);
  EXPECT_EQ(colour.g, 1.0f);
  EXPECT_EQ(colour.b, 1.0f);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    int index;
    double set, get;
  } doubles[] = {
      {1, 0.008, 0.008},
      {1, 0.0124, 0.012},
      {1, 0.0126, 0.013},
      {1, 0.0, 0.001},
      {1, 1.0, 1.0},
      {1, nan, 1.0},
      {1, 0.008, 0.008},
      {2, 0.0, 0.0},
      {2, 0.003, 0.003},
      {3, 0.0004, 0.001},
      {3, 0.017, 0.017},
      {3, nan, 0.017},
      // Outside [0, 1], as a size typed in pixels: refused, the size kept (not 1000 pixels).
      {1, 6.0, 0.008},
      {1, -3.0, 0.008},
      {2, 2.0, 0.003},
      {2, -1.0, 0.003},
      {3, 1.5, 0.017},
  };
  for (const auto& c : doubles) {
    double value = c.set;
    m.set(instance, &value, c.index);
    EXPECT_DOUBLE_EQ(get_double(c.index), c.get) << "index " << c.index << " set " << c.set;
  }

  const struct {
    const char* set;
    const char* get;
  } modes[] = {{"rgb", "rgb"}, {"nonsense", "rgb"}, {"CMY", "cmy"}, {"", "cmy"}, {nullptr, "cmy"}, {"RGB", "rgb"}};
  for (const auto& c : modes) {
    const char* text = c.set;
    m.set(instance, &text, 0);
    EXPECT_EQ(mode(), c.get) << (c.set ? c.set : "(null)");
  }

  // Channels to the nearest 8-bit value, clamped; not-a-number keeps the old one.
  f0r_param_color_t set{0.2f, 0.4f, 0.6f};
  m.set(instance, &set, 4);
  m.get(instance, &colour, 4);
  EXPECT_EQ(colour.r * 255.0f, 51.0f);
  EXPECT_EQ(colour.g * 255.0f, 102.0f);
  EXPECT_EQ(colour.b * 255.0f, 153.0f);
  set = {-1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()};
  m.set(instance, &set, 4);
  m.get(instance, &colour, 4);
  EXPECT_EQ(colour.r, 0.0f);
  EXPECT_EQ(colour.g, 1.0f);
  EXPECT_EQ(colour.b * 255.0f, 153.0f);
  m.destruct(instance);
}

// MLT sets every parameter again on every frame: a size typed in pixels is
// said once on the host's log, naming the parameter and the size kept.
TEST_F(Frei0rModule, ASizeOutsideZeroToOneIsSaidOnce) {
  f0r_instance_t instance = m.construct(16, 8);
  ASSERT_NE(instance, nullptr);
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 3; ++frame) {
    double value = 6.0;
    m.set(instance, &value, 1);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "quellmark_stripe_art: period 6 is outside 0 to 1, as frei0r sizes are pixels / 1000 (0.006 is 6 "
            "pixels); kept 6 pixels\n");
  m.destruct(instance);
}

TEST_F(Frei0rModule, EveryFrameIsTheEnginesPictureOfIt) {
  Settings rgb;
  rgb.mode = "rgb";
  rgb.period = 5;
  rgb.gap = 2;
  rgb.colour_width = 3;
  rgb.bg[0] = 32, rgb.bg[1] = 64, rgb.bg[2] = 128;
  Settings thin;
  thin.period = 1;
  thin.colour_width = 1;
  thin.gap = 1;
  Settings huge;  // cells and bands larger than the frame
  huge.mode = "rgb";
  huge.period = 1000;
  huge.gap = 700;
  huge.colour_width = 1000;
  const Settings settings[] = {Settings{}, rgb, thin, huge};
  const struct { int w, h; } sizes[] = {{1, 1}, {2, 3}, {7, 5}, {8, 8}, {97, 61}, {130, 67}, {641, 37}};
  std::uint32_t seed = 1;
  for (const auto& size : sizes) {
    for (const Settings& s : settings) {
      // With alpha 0 the whole frame becomes background before the transform, whatever its colour
      // bytes hold.
      for (const int alpha : {255, -1, 0}) {
        const auto frame = RandomFrame(size.w, size.h, alpha, seed++);
        const auto want = Expected(frame, size.w, size.h, s);
        f0r_instance_t instance = m.construct(size.w, size.h);
        ASSERT_NE(instance, nullptr);
        Apply(m, instance, s);
        // The filler's alpha byte is 0x12 and expected pixels have 0xFF, so any pixel left
        // unwritten shows as a difference.
        std::vector<std::uint32_t> out(frame.size(), 0x12345678u);
        m.update(instance, 0.0, frame.data(), out.data());
        EXPECT_TRUE(SameFrame(out, want, size.w))
            << size.w << "x" << size.h << " " << s.mode << " period " << s.period << " alpha " << alpha;
        // A host may hand the same buffer in and out.
        std::vector<std::uint32_t> in_place = frame;
        // A second update on the same instance with another time must give the same picture, so
        // neither the time nor the earlier frame may affect it.
        m.update(instance, 1.0, in_place.data(), in_place.data());
        EXPECT_TRUE(SameFrame(in_place, want, size.w)) << "in place, " << size.w << "x" << size.h;
        m.destruct(instance);
      }
    }
  }
}

TEST_F(Frei0rModule, RefusesEmptyFramesAndMissingBuffers) {
  EXPECT_EQ(m.construct(0, 10), nullptr);
  EXPECT_EQ(m.construct(10, 0), nullptr);
  // 2147483648 is one more than a 32-bit signed int can hold.
  EXPECT_EQ(m.construct(0x80000000u, 1), nullptr);
  f0r_instance_t instance = m.construct(4, 4);
  ASSERT_NE(instance, nullptr);
  std::vector<std::uint32_t> frame(16, 0xFF000000u);
  m.update(instance, 0.0, nullptr, frame.data());
  m.update(instance, 0.0, frame.data(), nullptr);
  // Covers both calls: the frame was the output of the first and the input of the second, and
  // neither may change it.
  EXPECT_EQ(frame, std::vector<std::uint32_t>(16, 0xFF000000u));
  m.destruct(instance);
}

TEST_F(Frei0rModule, InstancesOnTwoThreadsKeepTheirOwnSettings) {
  constexpr int kW = 333, kH = 251;
  Settings a;
  Settings b;
  b.mode = "rgb";
  b.period = 9;
  b.gap = 3;
  b.colour_width = 1;
  b.bg[1] = 0;
  // Runs on a worker thread and reports through `ok`, which starts false, so a failed construct
  // counts as a failure. The loop stops at the first wrong frame, and the instance is still
  // destructed.
  const auto run = [&](const Settings& s, std::uint32_t seed, bool& ok) {
    f0r_instance_t instance = m.construct(kW, kH);
    if (instance == nullptr) return;
    Apply(m, instance, s);
    ok = true;
    for (int i = 0; i < 12 && ok; ++i) {
      // Even frames are opaque and odd ones have random alpha. Seeds run from 100 to 111 and from
      // 200 to 211, so the threads share no seed.
      const auto frame = RandomFrame(kW, kH, i % 2 ? -1 : 255, seed + i);
      std::vector<std::uint32_t> out(frame.size());
      m.update(instance, i / 25.0, frame.data(), out.data());
      ok = out == Expected(frame, kW, kH, s);
    }
    m.destruct(instance);
  };
  bool ok_a = false, ok_b = false;
  // std::thread copies its arguments, so std::ref is needed for the result to reach ok_a.
  std::thread first(run, std::cref(a), 100u, std::ref(ok_a));
  std::thread second(run, std::cref(b), 200u, std::ref(ok_b));
  // Both joins must come before the flags are read and before the locals the threads refer to go
  // away.
  first.join();
  second.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
}

}  // namespace
