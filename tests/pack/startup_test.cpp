// The installer's own start-up with this package appended to it: the signature is accepted,
// fonts, metric tables, check box, palettes and sounds load, and the main window's skin draws.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "demogame.h"
#include "package.h"
#include "seal_mark.h"
#include "pe_writer.h"
#include "state/setup.h"
#include "support/temp_dir.h"

namespace {

// Program bytes of a stand-in installer: a blank record for the package's digest among them.
inline std::vector<std::uint8_t> programCode() {
  std::vector<std::uint8_t> code(4096, 0x90);
  const std::string record = mpqbuild::blankSealRecord();
  std::copy(record.begin(), record.end(), code.begin() + 64);
  return code;
}

TEST(PackageStartup, TheInstallerStartsWithThePackageAppended) {
  testsupport::TempDir dir;
  demogame::GameOptions game;
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(demogame::buildGame(dir.str(), game, error, notes)) << error;

  pack::Fault fault;
  const std::string package = dir / "package.mpq";
  ASSERT_TRUE(pack::buildPackage(std::string(PACK_ASSETS) + "/package", package, {}, fault)) << fault.message();

  // An installer executable with its version resource, then the package behind it.
  pe::VersionFields version;
  const std::uint16_t numbers[4] = {2, 1, 0, 5};
  std::copy(numbers, numbers + 4, version.fileVersion);
  std::copy(numbers, numbers + 4, version.productVersion);
  version.strings = {{"FileVersion", "2, 1, 0, 5"}, {"ProductName", "Brevanta"}};
  pe::ImageLayout image{false, programCode(), &version};
  auto bytes = pe::buildImage(image);
  const std::string program = dir / "program.exe";
  std::ofstream(program, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  const std::string installer = dir / "brevanta.exe";
  std::uint64_t offset = 0;
  mpq::Seal seal;
  ASSERT_TRUE(pack::appendPackage(program, package, installer, offset, fault, &seal)) << fault.message();

  // The start-up checks the package against the record its builder wrote.
  state::SETUP setup(state::StartOptions{installer, dir / demogame::kGameFolder, false, false, seal});
  ASSERT_EQ(setup.status, 0);
  EXPECT_TRUE(setup.authorized);
  EXPECT_EQ(setup.installerVersionText.str(), "2.1.0 2.1.0.b5 FINAL 2026");
  ASSERT_NE(setup.font16.get(), nullptr);
  ASSERT_NE(setup.font42.get(), nullptr);
  ASSERT_NE(setup.clickBox.get(), nullptr);
  EXPECT_NE(setup.clickSound.data, nullptr);
  EXPECT_NE(setup.hoverSound.data, nullptr);
  setup.drawSkin();
  EXPECT_EQ(setup.status, 0);
}

}  // namespace
