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
// It prints a line on each stream and a line that is not UTF-8, then answers every HTTP request on
// 127.0.0.1:<--port> with a model list, until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void write_file(const char* path, const std::string& text) {
  std::string tmp = std::string(path) + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path);
  }
}

void serve(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::fputs("bind failed\n", stderr);
    for (;;) ::pause();
  }
  const std::string body = R"({"object":"list","data":[{"id":"stub-model","object":"model","owned_by":"stub"}]})";
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
    ssize_t ignored = ::write(c, reply.data(), reply.size());
    (void)ignored;
    ::close(c);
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
    pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
    write_file(grandchild, std::to_string(pid));
  }
  std::fputs("stub llama-server ready\n\xff\xfe not utf-8\n", stdout);
  std::fflush(stdout);
  std::fputs("stub stderr line\n", stderr);
  if (const char* argv_file = std::getenv("STUB_LLAMA_ARGV")) write_file(argv_file, args);
  if (const char* code = std::getenv("STUB_LLAMA_EXIT")) {
    ::usleep(100 * 1000);  // long enough for the start to finish first
    return std::atoi(code);
  }
  if (port > 0) serve(port);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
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
  for (;;) ::pause();
}
