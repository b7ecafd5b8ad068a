// A child for the process tests on Windows.
//   test_child args...      writes each argument its C run time split off, each followed by a NUL
//   test_child --cat        copies its standard input to its standard output
//   test_child --sleep      sleeps for a minute
//   test_child --tree       starts "test_child --sleep", writes that grandchild's id, sleeps
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  ::_setmode(1, _O_BINARY);
  ::_setmode(0, _O_BINARY);
  if (argc == 2 && std::wcscmp(argv[1], L"--cat") == 0) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
    return 0;
  }
  if (argc == 2 && std::wcscmp(argv[1], L"--sleep") == 0) {
    ::Sleep(60000);
    return 0;
  }
  if (argc == 2 && std::wcscmp(argv[1], L"--tree") == 0) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
    std::printf("%lu\n", pi.dwProcessId);
    std::fflush(stdout);
    ::Sleep(60000);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');  // holds the terminating NUL
    ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
    std::fwrite(s.data(), 1, s.size(), stdout);
  }
  return 0;
}
