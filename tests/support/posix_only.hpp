#pragma once
// A test whose fixture exists on POSIX only (a /bin/sh body, a node peer, sshd, nginx, Python,
// fork and signals, FIFOs, symbolic links, mode bits) says so once at its top: on Windows it is
// skipped with the reason, elsewhere the line does nothing. VANTREEL_SKIP_ON_WINDOWS is for a test
// whose expectation is written for POSIX (path text with "/", a POSIX TZ rule) and says why.
#include <gtest/gtest.h>

#ifdef _WIN32
#define VANTREEL_POSIX_ONLY(why) GTEST_SKIP() << "POSIX-only fixture: " << why
#define VANTREEL_SKIP_ON_WINDOWS(why) GTEST_SKIP() << why
#else
#define VANTREEL_POSIX_ONLY(why) \
  do {                            \
  } while (false)
#define VANTREEL_SKIP_ON_WINDOWS(why) VANTREEL_POSIX_ONLY(why)
#endif
