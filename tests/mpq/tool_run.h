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

// The tool with `args`, its output kept in `dir`.
inline Outcome tool(const TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = quote(BREVANTA_MPQ_TOOL);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " >" + quote(dir.path("stdout")) + " 2>" + quote(dir.path("stderr"));
  int rc = std::system(cmd.c_str());
  Outcome r;
  r.exit = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(dir.path("stdout"));
  r.err = slurp(dir.path("stderr"));
  return r;
}

}  // namespace mpqtest
