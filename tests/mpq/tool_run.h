// Runs brevanta-mpq as a player would, from a shell, and keeps what it printed and its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"

namespace mpqtest {

struct Outcome {
  int exit = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One word for the shell, whatever it holds.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The tool with `args`, its output kept in `dir`; with `peakKiB`, run through the program that
// measures its peak memory, which goes there (0 when it could not be read).
inline Outcome tool(const TempDir& dir, const std::vector<std::string>& args, long* peakKiB = nullptr) {
  std::string cmd = quote(BREVANTA_MPQ_TOOL);
#ifdef PEAK_MEMORY
  if (peakKiB) cmd = quote(PEAK_MEMORY) + " " + quote(dir.path("peak")) + " " + cmd;
#endif
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " >" + quote(dir.path("stdout")) + " 2>" + quote(dir.path("stderr"));
  int rc = std::system(cmd.c_str());
  Outcome r;
  r.exit = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(dir.path("stdout"));
  r.err = slurp(dir.path("stderr"));
  if (peakKiB) *peakKiB = std::atol(slurp(dir.path("peak")).c_str());
  return r;
}

}  // namespace mpqtest
