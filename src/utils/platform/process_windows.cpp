#include "utils/platform/process.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwctype>
#include <map>
#include <set>
#include <thread>

#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process_backend.hpp"
#include "utils/platform/win_text.hpp"
#include "utils/platform/windows_command_line.hpp"
#include "utils/tail_sink.hpp"

namespace vantreel::platform {

void ignore_broken_pipe_signal() {}  // no such signal here

void detail::close_fd(int& fd) {
  if (fd >= 0) ::_close(fd);
  fd = -1;
}

using detail::close_fd;

namespace {

using Clock = std::chrono::steady_clock;

// The exit code a tree ended by us reports (taskkill /F gives the same).
constexpr UINT kEndedExitCode = 1;

void close_handle(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// This process's environment with the options applied, as name → entry (names compare without
// regard to case, as Windows does). Entries of drive folders ("=C:=C:\\...") are kept as they are.
std::vector<std::wstring> build_env(const SpawnOptions& o) {
  std::map<std::wstring, std::wstring> by_name;
  std::vector<std::wstring> hidden;  // "=C:" entries
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
      std::wstring entry(e);
      auto eq = entry.find(L'=', 1);
      if (entry.front() == L'=' || eq == std::wstring::npos) hidden.push_back(entry);
      else by_name[upper(entry.substr(0, eq))] = entry;
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& r : o.env_remove) by_name.erase(upper(utf8_to_wide(r)));
  for (const auto& [k, v] : o.env) by_name[upper(utf8_to_wide(k))] = utf8_to_wide(k + "=" + v);
  std::vector<std::wstring> env = hidden;
  for (auto& [name, entry] : by_name) env.push_back(entry);
  return env;
}

std::optional<std::string> env_value(const std::vector<std::wstring>& env, std::wstring_view name) {
  for (const auto& e : env) {
    auto eq = e.find(L'=', 1);
    if (eq != std::wstring::npos && upper(e.substr(0, eq)) == upper(std::wstring(name)))
      return wide_to_utf8(std::wstring_view(e).substr(eq + 1));
  }
  return std::nullopt;
}

bool is_batch_file(const std::filesystem::path& p) {
  auto ext = upper(p.extension().wstring());
  return ext == L".BAT" || ext == L".CMD";
}

// cmd.exe reads its own command line, without backslash escapes.
bool is_cmd(const std::filesystem::path& p) { return upper(p.filename().wstring()) == L"CMD.EXE"; }

// A batch script reads its arguments through cmd, which expands % and ! and splits on its own
// operators wherever they stand. Every argument goes in double quotes; texts that quoting cannot
// protect are refused.
Result<std::string> batch_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quote_windows_program(program);
  for (const auto& a : args) {
    if (a.find_first_of("\"%!\r\n") != std::string::npos)
      return make_error("an argument cannot be passed safely to a batch script");
    line += " \"" + a + "\"";
  }
  return line;
}

HANDLE open_null(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

struct Stream {
  HANDLE child_end = nullptr;  // inheritable, handed to the child
  HANDLE our_end = nullptr;    // not inheritable, kept by us
  bool close_child_end = false;
};

Result<Stream> make_stream(Stdio mode, DWORD std_id, bool child_reads) {
  Stream s;
  if (mode == Stdio::Inherit) {
    s.child_end = ::GetStdHandle(std_id);
    return s;
  }
  if (mode == Stdio::Null) {
    s.child_end = open_null(!child_reads);
    if (s.child_end == INVALID_HANDLE_VALUE) return make_error(last_error_text());
    s.close_child_end = true;
    return s;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return make_error(last_error_text());
  s.child_end = child_reads ? r : w;
  s.our_end = child_reads ? w : r;
  s.close_child_end = true;
  ::SetHandleInformation(s.our_end, HANDLE_FLAG_INHERIT, 0);
  return s;
}

int to_fd(HANDLE h, bool read) {
  if (!h) return -1;
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), (read ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

struct Spawned {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  DWORD pid = 0;
  int in_fd = -1, out_fd = -1, err_fd = -1;
};

Result<Spawned> spawn_raw(const SpawnOptions& o, bool detached) {
  if (o.program.empty()) return make_error(system_error_text(ERROR_FILE_NOT_FOUND));
  auto env = build_env(o);

  std::filesystem::path path;
  if (o.program.find_first_of("/\\") != std::string::npos) {
    std::error_code ec;
    path = std::filesystem::absolute(std::filesystem::path(utf8_to_wide(o.program)), ec);
    if (ec) path = std::filesystem::path(utf8_to_wide(o.program));
  } else {
    auto found = find_executable_in(o.program, env_value(env, L"PATH"));
    if (!found) return make_error(system_error_text(ERROR_FILE_NOT_FOUND));
    path = *found;
  }
  std::string line;
  if (is_batch_file(path)) {
    auto l = batch_command_line(o.program, o.args);
    if (!l) return make_error(l.error());
    line = *l;
  } else if (is_cmd(path)) {
    line = cmd_program_command_line(o.program, o.args);
  } else {
    line = windows_command_line(o.program, o.args);
  }
  std::wstring wline = utf8_to_wide(line);
  std::wstring block;
  for (const auto& e : env) block += e + L'\0';
  block += L'\0';

  std::vector<Stream> streams;
  auto cleanup = [&] {
    for (auto& s : streams) {
      if (s.close_child_end) close_handle(s.child_end);
      close_handle(s.our_end);
    }
  };
  const std::pair<Stdio, DWORD> wanted[] = {
      {o.stdin_mode, STD_INPUT_HANDLE}, {o.stdout_mode, STD_OUTPUT_HANDLE}, {o.stderr_mode, STD_ERROR_HANDLE}};
  // A console of its own gives the child its standard streams: nothing is handed over.
  if (o.new_console) streams.assign(3, Stream{});
  for (std::size_t i = 0; i < 3 && !o.new_console; ++i) {
    auto s = make_stream(wanted[i].first, wanted[i].second, i == 0);
    if (!s) {
      cleanup();
      return make_error(s.error());
    }
    streams.push_back(*s);
  }

  // Only the three standard handles are inherited, whatever else another thread holds open.
  std::vector<HANDLE> inherit;
  for (auto& s : streams) {
    if (!s.child_end || s.child_end == INVALID_HANDLE_VALUE) continue;
    if (!s.close_child_end) {
      // An inherited stream of ours: make sure it can be passed on.
      DWORD flags = 0;
      if (!::GetHandleInformation(s.child_end, &flags)) continue;
      ::SetHandleInformation(s.child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    if (std::find(inherit.begin(), inherit.end(), s.child_end) == inherit.end()) inherit.push_back(s.child_end);
  }
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_attrs = ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                    (inherit.empty() || ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                                    inherit.data(), inherit.size() * sizeof(HANDLE),
                                                                    nullptr, nullptr));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  if (!o.new_console) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = streams[0].child_end;
    si.StartupInfo.hStdOutput = streams[1].child_end;
    si.StartupInfo.hStdError = streams[2].child_end;
  }
  if (have_attrs) si.lpAttributeList = attrs;

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | (o.new_console ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW);
  if (have_attrs) flags |= EXTENDED_STARTUPINFO_PRESENT;
  if (detached) flags |= CREATE_NEW_PROCESS_GROUP;
  std::wstring cwd = o.cwd ? o.cwd->wstring() : std::wstring();
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(path.wstring().c_str(), wline.data(), nullptr, nullptr, !inherit.empty(), flags,
                             block.data(), o.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
  DWORD err = ::GetLastError();
  if (have_attrs) ::DeleteProcThreadAttributeList(attrs);
  for (auto& s : streams)
    if (s.close_child_end) close_handle(s.child_end);
  if (!ok) {
    cleanup();
    return make_error(system_error_text(err));
  }

  Spawned out;
  out.process = pi.hProcess;
  out.pid = pi.dwProcessId;
  if (!detached) {
    out.job = ::CreateJobObjectW(nullptr, nullptr);
    if (!out.job || !::AssignProcessToJobObject(out.job, pi.hProcess)) {
      err = ::GetLastError();
      ::TerminateProcess(pi.hProcess, kEndedExitCode);
      ::CloseHandle(pi.hThread);
      close_handle(out.process);
      close_handle(out.job);
      cleanup();
      return make_error(system_error_text(err));
    }
  }
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  out.in_fd = to_fd(streams[0].our_end, false);
  out.out_fd = to_fd(streams[1].our_end, true);
  out.err_fd = to_fd(streams[2].our_end, true);
  return out;
}

std::optional<ExitStatus> status_of(HANDLE process, DWORD wait_ms) {
  if (!process) return std::nullopt;
  if (::WaitForSingleObject(process, wait_ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return ExitStatus{};
  return ExitStatus{static_cast<int>(code), std::nullopt};
}

// Calls `each` with every entry of a Toolhelp snapshot of the processes now running (none when
// no snapshot can be taken).
template <class Each>
void for_each_process(Each&& each) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) each(e);
  ::CloseHandle(snap);
}

// Parent → children of the processes now running.
std::multimap<std::uint32_t, std::uint32_t> process_children() {
  std::multimap<std::uint32_t, std::uint32_t> out;
  for_each_process([&](const PROCESSENTRY32W& e) {
    if (e.th32ProcessID != e.th32ParentProcessID) out.emplace(e.th32ParentProcessID, e.th32ProcessID);
  });
  return out;
}

// Reads a pipe to its end on a thread of its own.
class PipeReader {
 public:
  PipeReader(int fd, TailSink& sink) {
    if (fd < 0) return;
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    thread_ = std::thread([this, h, &sink] {
      char buf[65536];
      DWORD n = 0;
      while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
      finished_ = true;
    });
  }
  ~PipeReader() { join(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return !thread_.joinable() || finished_; }

 private:
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace

// --- Child ------------------------------------------------------------------------------------

Result<Child> Child::spawn(const SpawnOptions& options) {
  auto r = spawn_raw(options, false);
  if (!r) return make_error(r.error());
  Child c;
  c.pid_ = static_cast<pid_t>(r->pid);
  c.process_ = r->process;
  c.job_ = r->job;
  c.in_fd_ = r->in_fd;
  c.out_fd_ = r->out_fd;
  c.err_fd_ = r->err_fd;
  return c;
}

void Child::release() {
  close_all();
  if (process_ && !try_wait()) kill_tree(std::chrono::milliseconds{0});
  HANDLE p = process_, j = job_;
  close_handle(p);
  close_handle(j);
  process_ = job_ = nullptr;
  pid_ = -1;
  status_.reset();
}

std::optional<ExitStatus> Child::try_wait() {
  if (!status_) status_ = status_of(process_, 0);
  return status_;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (!process_) return make_error(system_error_text(ERROR_INVALID_HANDLE));
  status_ = status_of(process_, INFINITE);
  if (!status_) return make_error(last_error_text());
  return *status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  if (!status_) status_ = status_of(process_, static_cast<DWORD>(std::max<long long>(0, timeout.count())));
  return status_;
}

ExitStatus Child::kill_tree(std::chrono::milliseconds) {
  // The job holds everything the child started, also after the child itself has gone.
  if (job_) ::TerminateJobObject(job_, kEndedExitCode);
  else if (process_ && !status_) ::TerminateProcess(process_, kEndedExitCode);
  if (status_) return *status_;
  auto s = wait();
  return s ? *s : ExitStatus{};
}

void Child::detach() {
  close_all();
  HANDLE p = process_, j = job_;
  close_handle(p);
  close_handle(j);  // the job has no kill-on-close limit: the tree runs on
  process_ = job_ = nullptr;
  pid_ = -1;
}

Result<ProcessOutput> Child::communicate(std::string_view input, const RunLimits& limits) {
  ProcessOutput out;
  std::optional<Clock::time_point> deadline;
  if (limits.timeout) deadline = Clock::now() + *limits.timeout;

  std::thread writer;
  if (in_fd_ >= 0 && input.empty()) close_fd(in_fd_);
  if (in_fd_ >= 0) {
    int fd = take_stdin_fd();
    writer = std::thread([fd, input]() mutable {
      HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
      std::size_t done = 0;
      DWORD n = 0;
      while (done < input.size() &&
             ::WriteFile(h, input.data() + done, static_cast<DWORD>(std::min<std::size_t>(input.size() - done, 1 << 20)),
                         &n, nullptr))
        done += n;
      close_fd(fd);
    });
  }
  bool stopped = false;
  {
    TailSink out_sink(out.stdout_data, out.stdout_bytes, limits.keep_last);
    TailSink err_sink(out.stderr_data, out.stderr_bytes, limits.keep_last);
    PipeReader out_reader(out_fd_, out_sink);
    PipeReader err_reader(err_fd_, err_sink);
    // Serve until the child has exited and closed its pipes, the limit passes or a stop is asked.
    while (true) {
      if (limits.stop.stop_requested()) {
        out.cancelled = stopped = true;
        break;
      }
      if (deadline && Clock::now() >= *deadline) {
        out.timed_out = stopped = true;
        break;
      }
      if (try_wait() && out_reader.done() && err_reader.done()) break;
      DWORD slice = 20;
      if (!status_) status_of(process_, slice);
      else ::Sleep(slice);
    }
    if (stopped) kill_tree();
    // With the tree gone the pipes reach their end; what it wrote before is kept.
    out_reader.join();
    err_reader.join();
    out_sink.finish();
    err_sink.finish();
  }
  if (writer.joinable()) writer.join();
  return finish_output(std::move(out));
}

// --- free functions ---------------------------------------------------------------------------

Result<pid_t> spawn_detached(SpawnOptions options) {
  auto r = spawn_raw(detail::without_pipes(std::move(options)), true);
  if (!r) return make_error(r.error());
  ::CloseHandle(r->process);
  return static_cast<pid_t>(r->pid);
}

Result<WatchedProcess> spawn_detached_watched(SpawnOptions options) {
  auto r = spawn_raw(detail::without_pipes(std::move(options)), true);
  if (!r) return make_error(r.error());
  WatchedProcess p;
  p.pid_ = static_cast<pid_t>(r->pid);
  p.state_ = std::make_shared<WatchedProcess::State>();
  std::thread([process = r->process, state = p.state_] {
    auto status = status_of(process, INFINITE);
    ::CloseHandle(process);
    state->finish(status.value_or(ExitStatus{}));
  }).detach();
  return p;
}

namespace {

// When the process was created, in 100 ns steps since 1601; nothing when it cannot be asked.
std::optional<std::uint64_t> creation_ticks(DWORD pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool ok = ::GetProcessTimes(h, &created, &exited, &kernel, &user) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::vector<pid_t> process_descendants(pid_t pid) {
  std::vector<pid_t> out;
  for (std::uint32_t d : detail::descendants_created_after_parents(
           static_cast<std::uint32_t>(pid), process_children(),
           [](std::uint32_t p) { return creation_ticks(static_cast<DWORD>(p)); }))
    out.push_back(static_cast<pid_t>(d));
  return out;
}

bool kill_process_tree(pid_t pid, std::chrono::milliseconds) {
  if (pid <= 0 || static_cast<DWORD>(pid) == ::GetCurrentProcessId()) return false;
  if (!is_process_alive(pid)) return false;
  // Children first are listed while their parent still runs; then everything is ended at once.
  auto members = process_descendants(pid);
  members.insert(members.begin(), pid);
  for (pid_t m : members) {
    if (static_cast<DWORD>(m) == ::GetCurrentProcessId()) continue;
    if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(m))) {
      ::TerminateProcess(h, kEndedExitCode);
      ::WaitForSingleObject(h, 2000);
      ::CloseHandle(h);
    }
  }
  return true;
}

bool kill_process(pid_t pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  bool ok = ::TerminateProcess(h, 1) != 0;
  ::CloseHandle(h);
  return ok;
}

std::optional<std::chrono::system_clock::time_point> process_start_time(pid_t pid, const std::filesystem::path&) {
  if (pid <= 0) return std::nullopt;
  auto created = creation_ticks(static_cast<DWORD>(pid));
  if (!created) return std::nullopt;
  // 100 ns steps since 1601-01-01; the Unix epoch is 11644473600 s later.
  std::uint64_t ticks = *created;
  auto since_unix = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(static_cast<std::int64_t>(ticks) -
                                                                                    116444736000000000LL);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_unix));
}

std::optional<ProcessIdentity> process_identity(pid_t pid, const std::filesystem::path& proc_root) {
  if (pid <= 0) return std::nullopt;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) {
    // Another user's (or a protected) process: it is there, but says nothing about itself.
    if (::GetLastError() == ERROR_ACCESS_DENIED) return ProcessIdentity{};
    return std::nullopt;
  }
  // A handle someone still holds keeps an ended process's id in use; it no longer runs.
  if (::WaitForSingleObject(h, 0) != WAIT_TIMEOUT) {
    ::CloseHandle(h);
    return std::nullopt;
  }
  ProcessIdentity id;
  std::wstring buf(32768, L'\0');
  DWORD n = static_cast<DWORD>(buf.size());
  if (::QueryFullProcessImageNameW(h, 0, buf.data(), &n) && n > 0) id.executable = wide_to_utf8(buf.substr(0, n));
  ::CloseHandle(h);
  id.started = process_start_time(pid, proc_root);
  return id;
}

bool is_process_alive(pid_t pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
  bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
}

std::optional<std::string> process_executable_name(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  if (HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))) {
    wchar_t buf[32768];
    DWORD n = static_cast<DWORD>(std::size(buf));
    bool ok = ::QueryFullProcessImageNameW(h, 0, buf, &n);
    ::CloseHandle(h);
    if (ok && n > 0) return wide_to_utf8(std::filesystem::path(std::wstring(buf, n)).filename().wstring());
  }
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> name;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e))
    if (e.th32ProcessID == static_cast<DWORD>(pid)) name = wide_to_utf8(e.szExeFile);
  ::CloseHandle(snap);
  return name;
}

std::vector<pid_t> running_process_ids() {
  std::vector<pid_t> out;
  for_each_process([&](const PROCESSENTRY32W& e) {
    if (e.th32ProcessID != 0) out.push_back(static_cast<pid_t>(e.th32ProcessID));
  });
  return out;
}

}  // namespace vantreel::platform
