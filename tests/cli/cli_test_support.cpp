#include "cli_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "bmp_test_support.h"
#include "cli/image_codec.h"
#include "picture/bmp_reader.h"
#include "resources/builtin_picture.h"
#include "tests/support/test_pictures.h"

extern char** environ;

namespace cli_test {

using picture::Picture;

RunResult RunCli(const std::vector<std::string>& args, const fs::path& cwd, const RunOptions& options) {
  const fs::path out = cwd / ".stdout", err = cwd / ".stderr", peak = cwd / ".peak";
  // A process started from this one counts this one's peak memory as its own
  // (the kernel takes the peak of the memory it starts from): GNU time's
  // child starts from time's few pages, and time writes that child's peak.
  const bool timed = ::access("/usr/bin/time", X_OK) == 0;
  std::vector<std::string> all;
  if (timed) all = {"/usr/bin/time", "-f", "%M", "-o", peak.string()};
  all.insert(all.end(), options.wrapper.begin(), options.wrapper.end());
  all.push_back(options.tool ? options.tool->string() : QUELLMARK_CLI_PATH);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A variable the test sets replaces the one inherited (the tool would read
  // the first of two: a developer's $TMPDIR over the test's own).
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool dropped = false;
    for (const char* name : {"LC_ALL=", "LC_MESSAGES=", "LANG=", "LANGUAGE="}) dropped |= entry.starts_with(name);
    for (const auto& set : options.env) dropped |= entry.starts_with(set.first + "=");
    if (!dropped) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string in = options.stdin_file ? options.stdin_file->string() : "/dev/null";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  RunResult result;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.err = std::string("posix_spawn: ") + std::strerror(spawned);
    return result;
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peak_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = ReadText(out);
  result.err = ReadText(err);
  if (timed) {
    // Its last line is the peak in KB, after one that tells of a signal:
    // that line is added to the tool's own, for the failure's message.
    const std::string told = ReadText(peak);
    const std::size_t last = told.find_last_of('\n', told.size() > 1 ? told.size() - 2 : 0);
    result.peak_kb = std::atol(told.c_str() + (last == std::string::npos ? 0 : last + 1));
    if (const std::size_t signalled = told.find("Command terminated by signal"); signalled != std::string::npos) {
      result.status = -1;
      result.err += "[" + told.substr(signalled, told.find('\n', signalled) - signalled) + "]\n";
    }
    fs::remove(peak);
  }
  fs::remove(out);
  fs::remove(err);
  return result;
}

fs::path CopyOfToolIn(const fs::path& folder) {
  const fs::path built(QUELLMARK_CLI_PATH), tool = folder / "tool";
  fs::create_directory(tool);
  fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  // The module is looked for beside the tool first.
  for (const fs::path& name : {built.filename(), fs::path(cli::kImageCodecModule)})
    fs::copy_file(built.parent_path() / name, tool / name, fs::copy_options::overwrite_existing);
  return tool / built.filename();
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quellmark-cli-test.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern is the real path only after
  // this call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

// A file that cannot be opened reads as empty text.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return {text.begin(), text.end()};
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  WriteBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Order and repeats are lost: "b\na\na\n" gives {a, b}. A final newline adds no empty line.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

std::set<std::string> FolderListing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

Picture Builtin() { return test_support::BuiltinPicture(); }

Bytes BuiltinBytes() {
  const auto file = resources::BuiltinPictureFile();
  return {file.begin(), file.end()};
}

Picture Transformed(const Picture& source, const line_art::SettingTexts& fields, bool cmy) {
  return test_support::Transformed(cmy ? line_art::TransformToCmy : line_art::TransformToRgb, source, fields);
}

test_support::BmpBuilder RandomFormBmp(std::uint16_t bits, bool masks, bool top_down, std::int32_t width,
                                       std::int32_t height, std::mt19937& random) {
  test_support::BmpBuilder bmp;
  bmp.width = width;
  bmp.height = top_down ? -height : height;
  bmp.bits_per_pixel = bits;
  if (bits <= 8)
    for (int i = 0; i < (1 << bits); ++i)
      bmp.colour_table.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                  static_cast<std::uint8_t>(random()), 0});
  if (masks) {
    bmp.compression = 3;
    bmp.masks_after_header = bits == 16 ? std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F}
                                        : std::vector<std::uint32_t>{0x3FF00000, 0x000FFC00, 0x000003FF};
  }
  bmp.pixels.resize((static_cast<std::size_t>(width) * bits + 31) / 32 * 4 * static_cast<std::size_t>(height));
  for (auto& b : bmp.pixels) b = static_cast<std::uint8_t>(random());
  return bmp;
}

picture::Picture Whole24Bit(const picture::Picture& source) {
  picture::PictureFormat format;
  format.width = source.Width();
  format.height = source.Height();
  format.x_pixels_per_metre = source.Format().x_pixels_per_metre;
  format.y_pixels_per_metre = source.Format().y_pixels_per_metre;
  picture::Picture result = picture::Picture::Create(std::move(format));
  const auto pixels = result.PixelArrayForWriting(true);
  for (std::int32_t y = 0; y < source.Height(); ++y)
    for (std::int32_t x = 0; x < source.Width(); ++x) {
      const platform::TColor c = source.PixelColor(x, y);
      std::uint8_t* at = pixels.data() + result.RowStride() * static_cast<std::size_t>(source.Height() - 1 - y) + 3 * x;
      at[0] = platform::BlueOf(c);
      at[1] = platform::GreenOf(c);
      at[2] = platform::RedOf(c);
    }
  return result;
}

Picture Gradient(std::int32_t w, std::int32_t h) {
  picture::PictureFormat format;
  format.width = w;
  format.height = h;
  Picture picture = Picture::Create(format);
  auto bytes = picture.PixelArrayForWriting();
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  return picture;
}

namespace {

// A test binary started in a shell's background inherits SIGINT and SIGQUIT
// ignored, and so would every process it starts, which keeps them ignored,
// as programs do under nohup: the tests that send those signals need them
// as a terminal gives them.
[[maybe_unused]] const bool kSignalsAsFromATerminal = [] {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  return true;
}();

bool vips_started = false;

void StartVips() {
  static const bool started = [] {
    if (VIPS_INIT("cli_tests") != 0) throw std::runtime_error("libvips does not start");
    vips_started = true;
    return true;
  }();
  (void)started;
}

// libvips, the tests' own and the codec module's jobs run here, ends its
// worker threads before the process does: a worker still busy as the leak
// checker stops the process at its exit can keep GLib's memory of that
// thread from it, told as a leak (seen in 3 runs of 5 of a test that runs
// jobs here, on a busy machine).
class LibvipsShutDown : public testing::Environment {
 public:
  void TearDown() override {
    cli::ShutDownImageCodec();
    if (vips_started) vips_shutdown();
  }
};
[[maybe_unused]] testing::Environment* const kLibvipsShutDown = testing::AddGlobalTestEnvironment(new LibvipsShutDown);

std::string VipsError() {
  // Copied before clearing, as the buffer belongs to libvips and gathers messages until cleared.
  std::string text = vips_error_buffer();
  vips_error_clear();
  return text;
}

}  // namespace

void SaveWithVips(const Pixels& pixels, const fs::path& path, const std::string& options, int orientation) {
  StartVips();
  const std::size_t count = pixels.values.size();
  const std::size_t bytes = count * (pixels.sixteen_bits ? 2 : 1);
  std::vector<std::uint8_t> memory(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    if (pixels.sixteen_bits)
      std::memcpy(&memory[2 * i], &pixels.values[i], 2);
    else
      memory[i] = static_cast<std::uint8_t>(pixels.values[i]);
  }
  VipsImage* image = vips_image_new_from_memory_copy(memory.data(), bytes, pixels.width, pixels.height, pixels.bands,
                                                     pixels.sixteen_bits ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  if (!image) throw std::runtime_error(VipsError());
  // One or two bands count as grey, with the second as alpha; three or four count as RGB.
  image->Type = pixels.bands <= 2 ? (pixels.sixteen_bits ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                  : (pixels.sixteen_bits ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  if (orientation != 1) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  const int failed = vips_image_write_to_file(image, (path.string() + options).c_str(), nullptr);
  // Released before the check, so that a failed save does not leak the image.
  g_object_unref(image);
  if (failed) throw std::runtime_error(VipsError());
}

Pixels LoadWithVips(const fs::path& path) {
  StartVips();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) throw std::runtime_error(VipsError());
  VipsImage* rgb = nullptr;
  // Drops an alpha band; a picture with fewer than three bands fails here and throws.
  if (vips_extract_band(image, &rgb, 0, "n", 3, nullptr) != 0) {
    g_object_unref(image);
    throw std::runtime_error(VipsError());
  }
  // rgb keeps its own reference to its source, so this one can go before the pixels are computed.
  g_object_unref(image);
  std::size_t size = 0;
  auto* data = static_cast<std::uint8_t*>(vips_image_write_to_memory(rgb, &size));
  Pixels pixels;
  pixels.width = rgb->Xsize;
  pixels.height = rgb->Ysize;
  // Each 8-bit sample is widened into one 16-bit value; bands keeps its default of 3, matching the
  // extraction.
  pixels.values.assign(data, data + size);
  g_free(data);
  g_object_unref(rgb);
  return pixels;
}

void SaveFramesWithVips(const Pixels& tall, int frame_height, const std::vector<int>& delays, int loop,
                        const fs::path& path, const std::string& options) {
  StartVips();
  std::vector<std::uint8_t> memory(tall.values.begin(), tall.values.end());
  VipsImage* image = vips_image_new_from_memory_copy(memory.data(), memory.size(), tall.width, tall.height, tall.bands,
                                                     VIPS_FORMAT_UCHAR);
  if (!image) throw std::runtime_error(VipsError());
  image->Type = VIPS_INTERPRETATION_sRGB;
  vips_image_set_int(image, VIPS_META_PAGE_HEIGHT, frame_height);
  std::vector<int> ms(delays);
  if (!ms.empty()) vips_image_set_array_int(image, "delay", ms.data(), static_cast<int>(ms.size()));
  if (loop >= 0) vips_image_set_int(image, "loop", loop);
  const int failed = vips_image_write_to_file(image, (path.string() + options).c_str(), nullptr);
  g_object_unref(image);
  if (failed) throw std::runtime_error(VipsError());
}

FramesOnFile FramesWithVips(const fs::path& path) {
  StartVips();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) throw std::runtime_error(VipsError());
  FramesOnFile frames;
  frames.frames = vips_image_get_n_pages(image);
  int* delays = nullptr;
  int count = 0;
  if (vips_image_get_typeof(image, "delay") && vips_image_get_array_int(image, "delay", &delays, &count) == 0)
    frames.delays.assign(delays, delays + count);
  int loop = 0;
  if (vips_image_get_typeof(image, "loop") && vips_image_get_int(image, "loop", &loop) == 0) frames.loop = loop;
  g_object_unref(image);
  vips_error_clear();
  return frames;
}

std::vector<platform::TColor> Colours(const Pixels& rgb) {
  std::vector<platform::TColor> colours;
  for (int y = 0; y < rgb.height; ++y)
    for (int x = 0; x < rgb.width; ++x)
      colours.push_back(platform::RgbColor(rgb.At(x, y, 0), rgb.At(x, y, 1), rgb.At(x, y, 2)));
  return colours;
}

Bytes RandomBmp(std::int32_t width, std::int32_t height, std::uint16_t bits) {
  test_support::BmpBuilder bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bits_per_pixel = bits;
  const std::size_t stride = (static_cast<std::size_t>(width) * bits / 8 + 3) / 4 * 4;
  bmp.pixels.resize(stride * static_cast<std::size_t>(height));
  std::mt19937 random(static_cast<unsigned>(width * 31 + height));
  for (auto& b : bmp.pixels) b = static_cast<std::uint8_t>(random());
  return bmp.Bytes();
}

cli::Job FileJob(const fs::path& input, const fs::path& output) {
  cli::Job job;
  job.input = input.string();
  job.output = output.string();
  job.name = input.filename().string();
  return job;
}

}  // namespace cli_test
