#include "utils/platform/registry.hpp"

#include <windows.h>

#include "utils/platform/win_text.hpp"

namespace vantreel::platform {

namespace {

struct Key {
  HKEY h = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h) ::RegCloseKey(h);
  }
};

// A text value (REG_SZ, or REG_EXPAND_SZ expanded) of an open key; nothing when missing or of
// another kind.
std::optional<std::string> text_value(HKEY key, const wchar_t* name) {
  DWORD size = 0;
  DWORD flags = RRF_RT_REG_SZ;  // REG_EXPAND_SZ comes expanded, as a REG_SZ
  if (::RegGetValueW(key, nullptr, name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (::RegGetValueW(key, nullptr, name, flags, nullptr, buf.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  buf.resize(::wcsnlen(buf.data(), buf.size()));
  return wide_to_utf8(buf);
}

// The 64-bit view always: the WOW6432Node root is named by its own path.
constexpr REGSAM kRead = KEY_READ | KEY_WOW64_64KEY;

class SystemRegistry final : public Registry {
 public:
  bool has_registry() const override { return true; }

  Result<std::vector<UninstallEntry>> uninstall_entries(UninstallRoot root) const override {
    HKEY hive = root == UninstallRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const wchar_t* path = root == UninstallRoot::LocalMachineWow64
                              ? L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
                              : L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    Key key;
    LSTATUS st = ::RegOpenKeyExW(hive, path, 0, kRead, &key.h);
    if (st != ERROR_SUCCESS) return make_error(system_error_text(static_cast<DWORD>(st)));
    std::vector<UninstallEntry> out;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];  // a key name has at most 255 characters
      DWORD len = static_cast<DWORD>(std::size(name));
      st = ::RegEnumKeyExW(key.h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (st == ERROR_NO_MORE_ITEMS) break;
      if (st != ERROR_SUCCESS) continue;
      Key sub;
      if (::RegOpenKeyExW(key.h, name, 0, kRead, &sub.h) != ERROR_SUCCESS) continue;
      UninstallEntry e;
      e.key_name = wide_to_utf8(std::wstring_view(name, len));
      e.display_name = text_value(sub.h, L"DisplayName");
      e.publisher = text_value(sub.h, L"Publisher");
      e.display_icon = text_value(sub.h, L"DisplayIcon");
      e.install_location = text_value(sub.h, L"InstallLocation");
      e.display_version = text_value(sub.h, L"DisplayVersion");
      out.push_back(std::move(e));
    }
    return out;
  }

  std::optional<std::string> machine_guid() const override {
    Key key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, kRead, &key.h) != ERROR_SUCCESS)
      return std::nullopt;
    auto guid = text_value(key.h, L"MachineGuid");
    if (guid && guid->empty()) return std::nullopt;
    return guid;
  }
};

}  // namespace

const Registry& system_registry() {
  static const SystemRegistry registry;
  return registry;
}

}  // namespace vantreel::platform
