#include "utils/platform/registry.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <regex>

#include "utils/platform/machine.hpp"
#include "utils/platform/win_text.hpp"

namespace vantreel::platform {
namespace {

constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Plants one uninstall entry under HKCU for the test and removes it afterwards.
class PlantedEntry {
 public:
  PlantedEntry() {
    name_ = L"VantreelTest-" + std::to_wstring(std::random_device{}());
    path_ = std::wstring(kUninstall) + L"\\" + name_;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key_, nullptr);
  }
  ~PlantedEntry() {
    if (key_) ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  void set(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
    ::RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void set_number(const wchar_t* name, DWORD v) {
    ::RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  std::string name() const { return wide_to_utf8(name_); }
  bool ok() const { return key_ != nullptr; }

 private:
  std::wstring name_, path_;
  HKEY key_ = nullptr;
};

TEST(WindowsRegistry, ReadsPlantedUninstallEntries) {
  PlantedEntry e;
  ASSERT_TRUE(e.ok());
  e.set(L"DisplayName", L"Vantreel Test \x4E2D\x6587");
  e.set(L"Publisher", L"");
  e.set(L"InstallLocation", L"%SystemRoot%\\x", REG_EXPAND_SZ);
  e.set_number(L"DisplayVersion", 5);  // not a text: unset

  const auto& reg = system_registry();
  EXPECT_TRUE(reg.has_registry());
  auto entries = reg.uninstall_entries(UninstallRoot::CurrentUser);
  ASSERT_TRUE(entries.ok()) << entries.error();
  const UninstallEntry* found = nullptr;
  for (const auto& x : *entries)
    if (x.key_name == e.name()) found = &x;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->display_name, "Vantreel Test \xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(found->publisher, "");
  ASSERT_TRUE(found->install_location);
  EXPECT_EQ(found->install_location->find('%'), std::string::npos);  // expanded
  EXPECT_FALSE(found->display_version);
  EXPECT_FALSE(found->display_icon);
}

TEST(WindowsRegistry, MachineGuidIsTheMachineIdentity) {
  auto guid = system_registry().machine_guid();
  ASSERT_TRUE(guid);
  EXPECT_TRUE(std::regex_match(*guid, std::regex("[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}"))) << *guid;
  EXPECT_EQ(machine_id(), guid);
}

}  // namespace
}  // namespace vantreel::platform
