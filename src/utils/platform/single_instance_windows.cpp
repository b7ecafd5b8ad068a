#include "utils/platform/single_instance.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "utils/platform/win_security.hpp"
#include "utils/platform/win_text.hpp"

namespace vantreel::platform {

namespace {

constexpr std::string_view kConfirmation = "ok\n";
constexpr DWORD kIoTimeoutMs = 2000;
// How long a later launch waits for the first one to open its pipe after taking the mutex.
constexpr auto kPipeWait = std::chrono::seconds(5);

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// Waits for an overlapped operation on `pipe` that `started` began; false on failure, on timeout
// and when `stop` is set (the operation is then cancelled and waited for).
bool finish_io(HANDLE pipe, OVERLAPPED& ov, BOOL started, DWORD& done, HANDLE stop) {
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  if (!started) {
    HANDLE events[2] = {ov.hEvent, stop};
    DWORD w = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, kIoTimeoutMs);
    if (w != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &ov);
      ::GetOverlappedResult(pipe, &ov, &done, TRUE);
      return false;
    }
  }
  return ::GetOverlappedResult(pipe, &ov, &done, FALSE) != 0;
}

bool read_exact(HANDLE pipe, char* buf, std::size_t size, HANDLE stop) {
  std::size_t got = 0;
  while (got < size) {
    OVERLAPPED ov{};
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ov.hEvent = event.get();
    DWORD n = 0;
    BOOL ok = ::ReadFile(pipe, buf + got, static_cast<DWORD>(size - got), &n, &ov);
    if (!finish_io(pipe, ov, ok, n, stop) || n == 0) return false;
    got += n;
  }
  return true;
}

bool write_all(HANDLE pipe, std::string_view data, HANDLE stop) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    OVERLAPPED ov{};
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ov.hEvent = event.get();
    DWORD n = 0;
    BOOL ok = ::WriteFile(pipe, data.data() + sent, static_cast<DWORD>(data.size() - sent), &n, &ov);
    if (!finish_io(pipe, ov, ok, n, stop) || n == 0) return false;
    sent += n;
  }
  return true;
}

std::string length_prefix(std::size_t n) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

std::size_t read_length(const char* p) {
  std::size_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::size_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return n;
}

// The mutex that marks the first instance: the pipe's name in this logon session's namespace.
std::wstring mutex_name(const std::filesystem::path& endpoint) {
  return L"Local\\" + endpoint.filename().wstring() + L"-lock";
}

}  // namespace

struct SingleInstance::Impl {
  std::wstring admitted;
  Handle mutex;
  Handle pipe;
  Handle stop_event;
  std::atomic<bool> stop{false};
  std::thread thread;
  OnSecond on_second;

  bool hand_over(const std::filesystem::path& endpoint, const std::vector<std::string>& args, const std::string& cwd);
  void serve();
  void serve_connected();
};

std::filesystem::path SingleInstance::default_endpoint() {
  auto sid = current_user_sid();
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return std::filesystem::path(L"\\\\.\\pipe\\vantreel-instance-" + sid.value_or(L"unknown") + L"-" +
                               std::to_wstring(session));
}

std::string SingleInstance::current_user() {
  auto sid = current_user_sid();
  return sid ? wide_to_utf8(*sid) : std::string();
}

SingleInstance::SingleInstance(std::filesystem::path endpoint, std::optional<std::string> admitted_user)
    : endpoint_(std::move(endpoint)), impl_(std::make_unique<Impl>()) {
  impl_->admitted = utf8_to_wide(admitted_user ? *admitted_user : current_user());
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  Impl& s = *impl_;
  s.stop = true;
  if (s.stop_event.valid()) ::SetEvent(s.stop_event.get());
  if (s.thread.joinable()) s.thread.join();
  s.pipe.reset();
  s.mutex.reset();
  s.stop_event.reset();
}

bool SingleInstance::Impl::hand_over(const std::filesystem::path& endpoint, const std::vector<std::string>& args,
                                     const std::string& cwd) {
  auto deadline = std::chrono::steady_clock::now() + kPipeWait;
  Handle client;
  for (;;) {
    // Identification only: the running instance may learn who we are, not act as us.
    client.reset(::CreateFileW(endpoint.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (client.valid()) break;
    DWORD err = ::GetLastError();
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (err == ERROR_PIPE_BUSY) ::WaitNamedPipeW(endpoint.c_str(), kIoTimeoutMs);
    else if (err == ERROR_FILE_NOT_FOUND) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    else return false;
  }
  // The server must be the same user too: a pipe of that name held by anyone else gets nothing.
  ULONG server_pid = 0;
  if (!::GetNamedPipeServerProcessId(client.get(), &server_pid)) return false;
  auto server_user = process_user_sid(server_pid);
  if (!server_user || *server_user != current_user_sid()) return false;

  std::string message = encode_hand_over(args, cwd);
  if (message.size() > kMaxHandOver) return false;
  if (!write_all(client.get(), length_prefix(message.size()) + message, nullptr)) return false;
  char reply[3];
  return read_exact(client.get(), reply, sizeof reply, nullptr) &&
         std::string_view(reply, sizeof reply) == kConfirmation;
}

SingleInstance::Outcome SingleInstance::acquire(const std::vector<std::string>& args, const std::string& cwd) {
  if (endpoint_.empty()) return Outcome::Failed;
  auto security = OwnerOnlySecurity::for_current_user();
  if (!security.valid()) return Outcome::Failed;

  Handle mutex(::CreateMutexW(security.attributes(), FALSE, mutex_name(endpoint_).c_str()));
  if (!mutex.valid()) return Outcome::Failed;  // there, and not ours to open
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    mutex.reset();
    return impl_->hand_over(endpoint_, args, cwd) ? Outcome::HandedOver : Outcome::Failed;
  }
  // The mutex makes us the first; the pipe's one instance keeps its name from being served twice
  // (FILE_FLAG_FIRST_PIPE_INSTANCE is not enforced everywhere, so the mutex is what counts).
  HANDLE pipe = ::CreateNamedPipeW(endpoint_.c_str(),
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   4096, 4096, 0, security.attributes());
  if (pipe == INVALID_HANDLE_VALUE) return Outcome::Failed;
  impl_->pipe.reset(pipe);
  impl_->mutex.reset(mutex.release());
  return Outcome::First;
}

void SingleInstance::listen(OnSecond on_second) {
  Impl& s = *impl_;
  if (!s.pipe.valid() || s.thread.joinable()) return;
  s.on_second = std::move(on_second);
  s.stop_event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s.stop_event.valid()) return;
  s.thread = std::thread([&s] { s.serve(); });
}

void SingleInstance::Impl::serve() {
  while (!stop) {
    OVERLAPPED ov{};
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ov.hEvent = event.get();
    BOOL started = ::ConnectNamedPipe(pipe.get(), &ov);
    DWORD err = started ? 0 : ::GetLastError();
    bool connected = err == ERROR_PIPE_CONNECTED;
    if (!started && err == ERROR_IO_PENDING) {
      HANDLE events[2] = {ov.hEvent, stop_event.get()};
      DWORD w = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (w != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe.get(), &ov);
        DWORD ignored = 0;
        ::GetOverlappedResult(pipe.get(), &ov, &ignored, TRUE);
        return;
      }
      DWORD ignored = 0;
      connected = ::GetOverlappedResult(pipe.get(), &ov, &ignored, FALSE) != 0;
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (stop) return;
    if (connected) serve_connected();
    // A client that came and went (ERROR_NO_DATA) or was served: ready for the next.
    ::DisconnectNamedPipe(pipe.get());
    if (!connected && err != ERROR_NO_DATA && err != ERROR_IO_PENDING) return;
  }
}

void SingleInstance::Impl::serve_connected() {
  ULONG client_pid = 0;
  if (!::GetNamedPipeClientProcessId(pipe.get(), &client_pid)) return;
  auto client_user = process_user_sid(client_pid);
  if (!client_user || *client_user != admitted) return;

  char prefix[4];
  if (!read_exact(pipe.get(), prefix, sizeof prefix, stop_event.get())) return;
  std::size_t size = read_length(prefix);
  if (size > kMaxHandOver) return;
  std::string data(size, '\0');
  if (size > 0 && !read_exact(pipe.get(), data.data(), size, stop_event.get())) return;
  if (!write_all(pipe.get(), kConfirmation, stop_event.get())) return;
  // Disconnecting drops what the client has not read yet: wait until it closes its end.
  char rest;
  read_exact(pipe.get(), &rest, 1, stop_event.get());

  std::vector<std::string> args;
  std::string cwd;
  decode_hand_over(data, args, cwd);
  if (on_second) on_second(std::move(args), std::move(cwd));
}

}  // namespace vantreel::platform
