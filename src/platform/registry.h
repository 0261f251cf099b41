// Reading the Windows registry, as the installer needs it: one string value at a time.
// On Windows this is the registry itself (as a 32-bit program sees it). Elsewhere it is the
// registry of the Wine prefix in use (platform/wine_prefixes.h): system.reg for
// HKEY_LOCAL_MACHINE, user.reg for HKEY_CURRENT_USER.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

constexpr std::uint32_t kHkeyCurrentUser = 0x80000001u;
constexpr std::uint32_t kHkeyLocalMachine = 0x80000002u;

struct RegistryValue {
  bool isString = false;  // REG_SZ or REG_EXPAND_SZ
  std::string text;       // UTF-8, up to the first NUL; empty for other types
};

// The value `name` ("" for the default value) of `key` under `root`; nothing when the key or
// the value is absent.
std::optional<RegistryValue> readRegistryValue(std::uint32_t root, const std::string& key, const std::string& name);

// The same lookup in the text of a Wine registry file (exposed for tests and fuzzing).
// With `wow64View`, keys under "Software\" are first looked up in "Software\Wow6432Node\".
std::optional<RegistryValue> findRegValue(std::string_view regFile, const std::string& key, const std::string& name,
                                          bool wow64View);

}  // namespace platform
