#pragma once
// Fake tools on Windows: batch scripts in a folder of the test's own, which stands first on PATH
// (before the system folder, for cmd.exe) while this lives.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vantreel::testing {

class FakeCmdBin {
 public:
  explicit FakeCmdBin(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    saved_.resize(n);
    if (n) saved_.resize(::GetEnvironmentVariableW(L"PATH", saved_.data(), n));
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    std::wstring path = dir_.wstring() + L";" + system;
    ::SetEnvironmentVariableW(L"PATH", path.c_str());
  }
  ~FakeCmdBin() { ::SetEnvironmentVariableW(L"PATH", saved_.empty() ? nullptr : saved_.c_str()); }
  FakeCmdBin(const FakeCmdBin&) = delete;
  FakeCmdBin& operator=(const FakeCmdBin&) = delete;

  // Writes `name`.cmd: echo off, then `body`.
  std::filesystem::path add(std::string_view name, std::string_view body) {
    auto p = dir_ / (std::string(name) + ".cmd");
    std::ofstream(p, std::ios::binary) << "@echo off\r\n" << body << "\r\n";
    return p;
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::wstring saved_;
};

}  // namespace vantreel::testing
