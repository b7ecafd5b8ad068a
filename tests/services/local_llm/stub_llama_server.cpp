// A stand-in for llama-server in the tests: writes known output and ends as its first argument says.
//   lines      CRLF and LF lines, a line that is not UTF-8, a last line without a line feed; exit 0
//   crash      two lines, then exit 3
//   count N    N numbered lines on standard output and standard error; exit 0
//   sleep      one line, then sleeps until it is killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "lines";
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
