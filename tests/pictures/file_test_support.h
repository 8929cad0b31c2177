// Helpers for the tests of named files: a fresh folder per test, its
// listing, the message an action fails with, and running an action as an
// ordinary user when the tests run as root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TemporaryFolder : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Every name in the folder, sorted: a save leaves no temporary behind.
  std::vector<std::string> Names() const;
  static void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

  std::filesystem::path dir_;
};

// The message of the exception of type E that `action` throws, or a text
// saying there was none.
template <class E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  return "(no " + std::string(typeid(E).name()) + ")";
}

// `action`'s answer, computed in a child process once `set_up` has made it
// ready there; nullopt when `set_up` fails (what the child needs cannot be
// had here), a text saying so when the child fails otherwise.
std::optional<std::string> InChildProcess(const std::function<bool()>& set_up,
                                          const std::function<std::string()>& action);

// `action`'s answer, computed in a child process that runs as the user
// "nobody" when this one is root (root passes permission checks), or here
// when it is not; nullopt when no ordinary user could be had.
std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& action);
// The user AsOrdinaryUser runs as, for giving it files and folders.
uid_t OrdinaryUser();
gid_t OrdinaryGroup();

}  // namespace test_support
