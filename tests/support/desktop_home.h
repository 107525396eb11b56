// A private desktop home for the tests that reach the trash or launch applications.
// GLib reads HOME and the XDG folders once per process and keeps them, so every such test
// in one process shares one home: made on first use under the temporary folder, removed
// at exit. Its data folder holds the trash, and its configuration makes a recording stub
// the default application for folders. Each test still gets its own scratch directory
// (on the same device, so that items go to this home's trash).
// Test code: it may use the system directly.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "support/data_home.h"

namespace vastmere::testing {

class DesktopHome {
 public:
  static const DesktopHome& get() {
    static const DesktopHome home;
    return home;
  }
  DesktopHome(const DesktopHome&) = delete;
  DesktopHome& operator=(const DesktopHome&) = delete;

  std::filesystem::path root;
  std::filesystem::path data;    // XDG_DATA_HOME
  std::filesystem::path config;  // XDG_CONFIG_HOME
  std::filesystem::path trash_files() const { return data / "Trash" / "files"; }
  std::filesystem::path trash_info() const { return data / "Trash" / "info"; }
  // One line per launch of the folder opener: the URI it was given.
  std::filesystem::path opened_log() const { return root / "opened"; }

 private:
  DesktopHome() {
    root = std::filesystem::temp_directory_path() / ("vastmere-home-" + platform::random_hex(6));
    data = root / ".local" / "share";
    config = root / ".config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);

    const auto opener = root / "open-folder";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_log().string()
                          << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::ofstream(data / "applications" / "vastmere-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Vastmere test opener\nExec=" << opener.string()
        << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\ninode/directory=vastmere-test-opener.desktop\n";
  }
  ~DesktopHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

// A test on the shared desktop home, with its own scratch directory for the items it
// trashes or opens.
class DesktopHomeTest : public DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    const DesktopHome& home = DesktopHome::get();
    setenv("HOME", home.root.c_str(), 1);
    set_data_home(home.data);
    setenv("XDG_CONFIG_HOME", home.config.c_str(), 1);
    // Anything that read them earlier in this process would send items elsewhere.
    ASSERT_EQ(std::string(g_get_home_dir()), home.root.string())
        << "GLib read HOME before the first desktop-home test";
    ASSERT_EQ(std::string(g_get_user_data_dir()), home.data.string());
    ASSERT_EQ(std::string(g_get_user_config_dir()), home.config.string());
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    DataHomeTest::TearDown();
  }

  static const DesktopHome& home() { return DesktopHome::get(); }

  // The lines of the opener's log.
  static std::vector<std::string> opened() {
    std::vector<std::string> lines;
    std::ifstream in(home().opened_log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits until the opener has logged more than `before` lines; false after the deadline.
  static bool wait_for_opened(std::size_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (opened().size() <= before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The file:// URI of an absolute path, as the freedesktop.org specifications write it.
  static std::string file_uri(std::string_view path) { return "file://" + escape_path(path); }
  // Bytes other than letters, digits, "-._~" and "/" as %XX.
  static std::string escape_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
          (byte >= '0' && byte <= '9') || std::string_view("-._~/").find(c) != std::string::npos) {
        out += c;
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      }
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vastmere::testing
