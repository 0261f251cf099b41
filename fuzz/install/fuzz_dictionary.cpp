// Any bytes as a dictionary: every line the parser hands over must be one the two line forms
// allow, and reverting the entries it names must stay inside the tables.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "install/choices.h"
#include "install/dictionary.h"
#include "install/merge.h"
#include "state/setup.h"

namespace {

// Feeds the input to the dictionary parser, whose callbacks land in Checker, which checks each
// range or redirect and then applies it to two small tables or to the setup. The setup is built
// once and shared by all runs, so its fileList is emptied at the end of each one, node by node.
// The choices and tables are new each time, so table changes cannot leak into the next input.
state::SETUP& setup() {
  static state::SETUP* s = [] {
    state::StartOptions o;
    o.detectionOnly = true;
    o.gameDir = "/nonexistent-game";
    return new state::SETUP(o);
  }();
  return *s;
}

std::unique_ptr<install::TBL> smallTable(const char* prefix, std::uint32_t entries) {
  auto t = std::make_unique<install::TBL>();
  t->create(entries, static_cast<std::int32_t>(entries));
  for (std::uint32_t i = 0; i < entries; ++i) {
    t->keys[i] = install::TBL::copyText("k");
    // Values 0, 3, 6 and so on stay null, so reverting also meets entries without text.
    if (i % 3) t->values[i] = install::TBL::copyText(prefix);
  }
  return t;
}

class Checker : public install::DictionaryHandler {
 public:
  explicit Checker(install::InstallChoices& c) : choices_(c) {}
  void range(char pair, int first, int last) override {
    if (pair != 'S' && pair != 'X' && pair != 'P') std::abort();
    if (first > last || first < -999 || last > 9999) std::abort();
    // Stopping at 64 keeps a wide range cheap yet still passes the end of both tables (40 and 30
    // entries). A range of -5 to 9999 reverts -5 to 63, negative indices included.
    for (long long i = first; i <= last && i < 64; ++i) install::revertEntry(choices_, cz.get(), en.get(), i);
  }
  void redirect(const char* archive, const char* source, const char* target) override {
    const std::size_t n = std::strlen(archive);
    if (n < 4 || n > install::kDictionaryFieldLimit + 4) std::abort();
    if (std::strlen(source) == 0 || std::strlen(source) > install::kDictionaryFieldLimit) std::abort();
    if (std::strlen(target) == 0 || std::strlen(target) > install::kDictionaryFieldLimit) std::abort();
    for (const char* p = target; *p; ++p)
      if (*p == '\n' || *p == '\r' || *p == ':') std::abort();
    install::addRedirect(choices_.setup(), archive, source, target);
  }
  std::unique_ptr<install::TBL> cz = smallTable("cz", 40), en = smallTable("en", 30);

 private:
  install::InstallChoices& choices_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy: the bytes have no terminator, and nothing may read past them.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  state::SETUP& s = setup();
  install::InstallChoices choices(s);
  Checker checker(choices);
  install::parseDictionary(bytes.get(), size, checker);
  // Entries 30 to 39 exist only in cz, so there is nothing in en to revert them to and they must
  // be unchanged: 30 still null, 31 still "cz".
  for (std::uint32_t i = 30; i < 40; ++i)
    if (std::strcmp(checker.cz->values[i] ? checker.cz->values[i] : "", (i % 3) ? "cz" : "") != 0) std::abort();
  while (s.fileList) s.fileList = std::move(s.fileList->next);
  return 0;
}
