// The installer's own start-up with this package appended to it: the signature is accepted,
// fonts, metric tables, check box, palettes and sounds load, and the main window's skin draws.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demogame.h"
#include "mpqbuild.h"
#include "package.h"
#include "platform/bytes.h"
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
  std::ofstream(program, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

namespace {

// Sets the size of a PE image's certificate table (data directory 4), as a signing tool does.
void setCertificateTableSize(std::vector<std::uint8_t>& image, std::uint32_t size) {
  const std::uint32_t pe = platform::loadU32(image.data() + 0x3C);
  const std::size_t optional = pe + 24;
  const bool plus = platform::loadU16(image.data() + optional) == 0x20B;
  const std::size_t entry = optional + (plus ? 112 : 96) + 4 * 8;
  for (int b = 0; b < 4; ++b) image[entry + 4 + b] = static_cast<std::uint8_t>(size >> (8 * b));
}

}  // namespace

// A signature covers the bytes of the program; appending to a signed program (and writing its
// seal) breaks it. --append takes only an unsigned program; the release signs afterwards.
TEST(PackageStartup, AppendingRefusesASignedProgram) {
  testsupport::TempDir dir;
  mpqbuild::ArchiveBuilder b;
  b.add("installer\\signature", std::vector<std::uint8_t>{'x'});
  std::vector<std::uint8_t> archive;
  ASSERT_TRUE(b.build(archive));
  dir.write("package.mpq", archive);
  pe::ImageLayout layout{false, programCode(), nullptr};
  std::vector<std::uint8_t> program = pe::buildImage(layout);
  dir.write("unsigned.exe", program);
  EXPECT_FALSE(pack::carriesSignature(std::string(program.begin(), program.end())));
  setCertificateTableSize(program, 0x500);
  dir.write("signed.exe", program);
  EXPECT_TRUE(pack::carriesSignature(std::string(program.begin(), program.end())));
  pack::Fault fault;
  std::uint64_t offset = 0;
  EXPECT_FALSE(pack::appendPackage(dir / "signed.exe", dir / "package.mpq", dir / "out.exe", offset, fault));
  EXPECT_NE(fault.message().find("Authenticode signature"), std::string::npos) << fault.message();
  EXPECT_FALSE(std::filesystem::exists(dir / "out.exe"));
  EXPECT_TRUE(pack::appendPackage(dir / "unsigned.exe", dir / "package.mpq", dir / "out.exe", offset, fault))
      << fault.message();
}
