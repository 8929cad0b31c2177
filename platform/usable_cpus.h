// How many processors this process may run on, for every default thread
// count: the CPUs of its affinity mask (taskset, a container's cpuset),
// fewer where a cgroup v2 CPU quota allows less time than that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// At least 1. Asked again each time: the mask and the quota can change while
// the process runs.
unsigned UsableCpus();

// The CPUs of the calling thread's affinity mask; none where it cannot be read.
std::optional<unsigned> CpusOfAffinity();

// The tightest quota, rounded up to whole CPUs, of the cgroup that
// `self_cgroup` (the text of /proc/self/cgroup) names and of each of its
// parents, read from their cpu.max files under `cgroup_root`; none where no
// quota is set or nothing can be read.
std::optional<unsigned> CpusOfQuota(const std::string& cgroup_root, std::string_view self_cgroup);

// One cpu.max text ("max 100000" or "QUOTA PERIOD"): the quota in whole CPUs,
// rounded up; none for "max" or a text that is not a quota.
std::optional<unsigned> CpusOfCpuMax(std::string_view cpu_max);

}  // namespace platform
