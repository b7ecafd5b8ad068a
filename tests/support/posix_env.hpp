#pragma once
// setenv and unsetenv as the tests call them, on Windows too: there the C run time's _putenv_s
// sets the variable for this process and the children it starts (an empty value removes it, as
// Windows has no variable that is set and empty).
#include <cstdlib>

#ifdef _WIN32
inline int setenv(const char* name, const char* value, int /*overwrite*/) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
