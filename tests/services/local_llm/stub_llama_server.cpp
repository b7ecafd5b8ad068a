// A stand-in for llama-server in the tests. With a mode word as its first argument it writes known
// output and ends as that word says:
//   lines      CRLF and LF lines, a line that is not UTF-8, a last line without a line feed; exit 0
//   crash      two lines, then exit 3
//   count N    N numbered lines on standard output and standard error; exit 0
//   sleep      one line, then sleeps until it is killed
// Started with llama-server's options instead (the first argument begins with "-"), it acts as the
// server, steered by the environment:
//   STUB_LLAMA_ARGV        file that receives the arguments, one a line (written once complete)
//   STUB_LLAMA_GRANDCHILD  file that receives the id of a child it starts, which sleeps
//   STUB_LLAMA_EXIT        exit with this code after the output instead of serving
//   STUB_LLAMA_SAY         one more line on standard error before that exit (a load failure's reason)
//   STUB_LLAMA_NO_SERVE    never answer: it loads for ever
//   STUB_LLAMA_KEY_FILE    file that receives the LLAMA_API_KEY of its environment ("(none)" without)
// It prints a line on each stream and a line that is not UTF-8, then answers every HTTP request on
// 127.0.0.1:<--port> with a model list, until it is killed. With LLAMA_API_KEY set, as llama-server
// does, a request without "Authorization: Bearer <key>" gets 401, except GET /health. A request
// for /quit/<code> is answered, then the stand-in exits with that code.
// The same program builds for Windows (Winsock; the grandchild is a copy of itself in "sleep" mode).
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

#ifdef _WIN32
using socket_t = SOCKET;
[[noreturn]] void wait_to_be_killed() {
  for (;;) ::Sleep(INFINITE);
}
void pause_briefly() { ::Sleep(100); }
int read_some(socket_t s, char* buf, int n) { return ::recv(s, buf, n, 0); }
void write_all(socket_t s, const std::string& data) { ::send(s, data.data(), static_cast<int>(data.size()), 0); }
void close_socket(socket_t s) { ::closesocket(s); }
// A copy of this program that sleeps until it is killed; its process id.
unsigned long start_sleeping_copy() {
  char self[MAX_PATH];
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string line = std::string("\"") + self + "\" sleep";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}
#else
using socket_t = int;
[[noreturn]] void wait_to_be_killed() {
  for (;;) ::pause();
}
void pause_briefly() { ::usleep(100 * 1000); }
int read_some(socket_t s, char* buf, int n) { return static_cast<int>(::read(s, buf, static_cast<std::size_t>(n))); }
void write_all(socket_t s, const std::string& data) {
  ssize_t ignored = ::write(s, data.data(), data.size());
  (void)ignored;
}
void close_socket(socket_t s) { ::close(s); }
long start_sleeping_copy() {
  pid_t pid = ::fork();
  if (pid == 0) wait_to_be_killed();
  return pid;
}
#endif

void write_file(const char* path, const std::string& text) {
  std::string tmp = std::string(path) + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path);
  }
}

void serve(int port) {
#ifdef _WIN32
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
#ifndef _WIN32
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::fputs("bind failed\n", stderr);
    wait_to_be_killed();
  }
  const std::string body = R"({"object":"list","data":[{"id":"stub-model","object":"model","owned_by":"stub"}]})";
  const char* key = std::getenv("LLAMA_API_KEY");
  for (;;) {
    socket_t c = ::accept(fd, nullptr, nullptr);
#ifdef _WIN32
    if (c == INVALID_SOCKET) continue;
#else
    if (c < 0) continue;
#endif
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = read_some(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const bool health = head.rfind("GET /health ", 0) == 0;
    const bool allowed = !key || !*key || health || head.find(std::string("\r\nAuthorization: Bearer ") + key + "\r\n") != std::string::npos;
    const std::string answer = allowed ? body : R"({"error":{"message":"Invalid API Key","type":"authentication_error","code":401}})";
    std::string reply = std::string(allowed ? "HTTP/1.1 200 OK" : "HTTP/1.1 401 Unauthorized") +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
                        "\r\n\r\n" + answer;
    write_all(c, reply);
    close_socket(c);
    if (head.find(" /quit/") != std::string::npos) std::exit(std::atoi(head.c_str() + head.find(" /quit/") + 7));
  }
}

int act_as_server(int argc, char** argv) {
  std::string args;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    args += argv[i];
    args += '\n';
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[i + 1]);
  }
  if (const char* grandchild = std::getenv("STUB_LLAMA_GRANDCHILD")) {
    write_file(grandchild, std::to_string(start_sleeping_copy()));
  }
  std::fputs("stub llama-server ready\n\xff\xfe not utf-8\n", stdout);
  std::fflush(stdout);
  std::fputs("stub stderr line\n", stderr);
  std::fflush(stderr);  // Windows' C run time buffers a standard error that is a pipe
  // Before the arguments: a test that saw them may read the key.
  if (const char* key_file = std::getenv("STUB_LLAMA_KEY_FILE")) {
    const char* key = std::getenv("LLAMA_API_KEY");
    write_file(key_file, key ? key : "(none)");
  }
  if (const char* argv_file = std::getenv("STUB_LLAMA_ARGV")) write_file(argv_file, args);
  if (const char* code = std::getenv("STUB_LLAMA_EXIT")) {
    if (const char* say = std::getenv("STUB_LLAMA_SAY")) std::fprintf(stderr, "%s\n", say), std::fflush(stderr);
    pause_briefly();
    return std::atoi(code);
  }
  if (std::getenv("STUB_LLAMA_NO_SERVE")) wait_to_be_killed();
  if (port > 0) serve(port);
  wait_to_be_killed();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The bytes as written: no CR added before each LF.
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
#endif
  const char* mode = argc > 1 ? argv[1] : "lines";
  if (mode[0] == '-') return act_as_server(argc, argv);
  if (std::strcmp(mode, "lines") == 0) {
    std::fputs("one\r\ntwo\n\xff\xfe bad\nlast", stdout);
    std::fputs("err\r\n", stderr);
    return 0;
  }
  if (std::strcmp(mode, "crash") == 0) {
    std::fputs("loading model\nout of memory\n", stdout);
    return 3;
  }
  if (std::strcmp(mode, "count") == 0) {
    int n = argc > 2 ? std::atoi(argv[2]) : 100;
    for (int i = 0; i < n; ++i) {
      std::fprintf(stdout, "out %d\n", i);
      std::fprintf(stderr, "err %d\n", i);
    }
    return 0;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  wait_to_be_killed();
}
