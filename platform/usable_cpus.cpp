#include "platform/usable_cpus.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace platform {
namespace {

std::optional<std::uint64_t> NumberOf(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<unsigned> CpusOfCpuMax(std::string_view cpu_max) {
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = NumberOf(cpu_max.substr(0, space)), period = NumberOf(cpu_max.substr(space + 1));
  if (!quota || !period || *period == 0) return std::nullopt;  // "max": no quota
  const std::uint64_t cpus = std::max<std::uint64_t>(1, (*quota + *period - 1) / *period);
  return static_cast<unsigned>(std::min<std::uint64_t>(cpus, 1u << 20));
}

std::optional<unsigned> CpusOfQuota(const std::string& cgroup_root, std::string_view self_cgroup) {
  // cgroup v2 is the one line "0::/PATH".
  std::optional<std::string> path;
  std::istringstream lines{std::string(self_cgroup)};
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  if (!path || path->empty() || path->front() != '/' || path->find("/..") != std::string::npos) return std::nullopt;
  std::optional<unsigned> tightest;
  for (std::string at = *path;;) {
    if (const auto text = ReadSmallFile(cgroup_root + (at == "/" ? "" : at) + "/cpu.max"))
      if (const auto cpus = CpusOfCpuMax(*text)) tightest = std::min(tightest.value_or(*cpus), *cpus);
    if (at == "/") break;
    const std::size_t slash = at.rfind('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  return tightest;
}

std::optional<unsigned> CpusOfAffinity() {
#if defined(__linux__)
  // Sets larger than the fixed cpu_set_t for machines of more than 1024 CPUs.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      if (count > 0) return static_cast<unsigned>(count);
      return std::nullopt;
    }
    CPU_FREE(set);
  }
#endif
  return std::nullopt;
}

unsigned UsableCpus() {
  unsigned cpus = CpusOfAffinity().value_or(std::max(1u, std::thread::hardware_concurrency()));
#if defined(__linux__)
  if (const auto self = ReadSmallFile("/proc/self/cgroup"))
    if (const auto quota = CpusOfQuota("/sys/fs/cgroup", *self)) cpus = std::min(cpus, *quota);
#endif
  return std::max(1u, cpus);
}

}  // namespace platform
