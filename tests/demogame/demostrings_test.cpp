// The demo strings: every version of every table comes out of the assets, and the versions
// differ in the ways the translation merge has to cope with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "demostrings.h"

namespace {

using demogame::TableId;

tbltext::Table load(TableId id, const std::string& version, bool fullSize = false) {
  tbltext::Table t;
  std::string error;
  EXPECT_TRUE(demogame::demoTable(demogame::defaultStringsDir(), {id, version, fullSize}, t, error)) << error;
  return t;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(DemoStrings, EveryVersionOfEveryTableBuilds) {
  for (TableId id : {TableId::string, TableId::expansion, TableId::patch})
    for (const std::string& v : demogame::knownVersions()) {
      tbltext::Table t = load(id, v);
      EXPECT_GE(t.indexed.size(), 140u) << demogame::tableName(id) << " " << v;
      EXPECT_FALSE(t.others.empty());
      const auto xs = std::count_if(t.indexed.begin(), t.indexed.end(), [](auto& e) { return e.key == "x"; });
      EXPECT_GT(xs, static_cast<long>(t.indexed.size() / 4)) << "many strings share the key x";
    }
}

TEST(DemoStrings, FullSizeReachesTheGamesOrderOfSize) {
  for (TableId id : {TableId::string, TableId::expansion, TableId::patch}) {
    tbltext::Table t = load(id, "1.13", true);
    EXPECT_EQ(t.indexed.size(), demogame::fullSizeTarget(id));
    // The generated part keeps its keys across versions and rewords some texts, as patches do.
    tbltext::Table old = load(id, "1.09", true);
    std::map<std::string, std::string> oldText;
    for (auto& e : old.indexed)
      if (e.key->rfind("Gen", 0) == 0) oldText[*e.key] = *e.value;
    int kept = 0, reworded = 0;
    for (auto& e : t.indexed) {
      auto it = oldText.find(*e.key);
      if (it == oldText.end()) continue;
      (it->second == *e.value ? kept : reworded)++;
    }
    EXPECT_GT(kept, 500) << demogame::tableName(id);
    EXPECT_GT(reworded, 5) << demogame::tableName(id);
  }
}

// What the merge will meet between a translation made for one version and a game of another.
struct Differences {
  int sameKeySameText = 0, sameKeyNewText = 0, keyCaseOnly = 0, xSame = 0, xCaseOnly = 0, xGone = 0, xDuplicates = 0,
      moved = 0;
};

Differences compare(const tbltext::Table& from, const tbltext::Table& to) {
  Differences d;
  std::multiset<std::pair<std::string, std::string>> pairs;
  std::set<std::string> keys, lowerKeys, xTexts, xLower;
  for (auto& e : from.indexed) {
    pairs.insert({*e.key, e.value.value_or("")});
    keys.insert(*e.key);
    lowerKeys.insert(lower(*e.key));
    if (*e.key == "x") xTexts.insert(e.value.value_or("")), xLower.insert(lower(e.value.value_or("")));
  }
  std::multiset<std::string> seenX;
  for (std::size_t i = 0; i < to.indexed.size(); ++i) {
    const auto& e = to.indexed[i];
    const std::string k = *e.key, v = e.value.value_or("");
    if (k == "x") {
      if (xTexts.count(v))
        ++d.xSame;
      else if (xLower.count(lower(v)))
        ++d.xCaseOnly;
      else
        ++d.xGone;
      if (seenX.count(v)) ++d.xDuplicates;
      seenX.insert(v);
    } else if (pairs.count({k, v})) {
      ++d.sameKeySameText;
    } else if (keys.count(k)) {
      ++d.sameKeyNewText;
    } else if (lowerKeys.count(lower(k))) {
      ++d.keyCaseOnly;
    }
    if (i < from.indexed.size() && (from.indexed[i].key != e.key || from.indexed[i].value != e.value)) ++d.moved;
  }
  return d;
}

TEST(DemoStrings, VersionsExerciseExactMatchKeyFallbackAndX) {
  // A translation made for 1.09 put into a 1.13 game, and the other way round.
  Differences up = compare(load(TableId::string, "1.09"), load(TableId::string, "1.13"));
  EXPECT_GT(up.sameKeySameText, 100);
  EXPECT_GE(up.sameKeyNewText, 5);  // reworded under the same key: key fallback
  EXPECT_GE(up.keyCaseOnly, 1);     // key whose case changed: fallback ignoring case
  EXPECT_GT(up.xSame, 100);
  EXPECT_GE(up.xCaseOnly, 2);    // x text with other case: x fallback
  EXPECT_GE(up.xGone, 5);        // x text reworded or new: stays English
  EXPECT_GE(up.xDuplicates, 2);  // the same x text twice
  EXPECT_GT(up.moved, 10);       // strings shifted or reordered
  for (TableId id : {TableId::expansion, TableId::patch}) {
    Differences d = compare(load(id, "1.10"), load(id, "1.13"));
    EXPECT_GE(d.sameKeyNewText, 1) << demogame::tableName(id);
    EXPECT_GE(d.xCaseOnly, 1) << demogame::tableName(id);
    EXPECT_GE(d.xGone, 1) << demogame::tableName(id);
  }
}

TEST(DemoStrings, BrokenDeltaNamesItsLine) {
  const std::string dir = testing::TempDir() + "demostrings_bad";
  std::filesystem::create_directories(dir);
  auto spit = [&](const std::string& name, const std::string& text) {
    tbltext::writeFile(dir + "/" + name, std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  spit("string.txt", "k\tOne\nx\tTwo\n---\n");
  spit("string-1.09.delta", "# fine so far\nreword\tk\tOne\tUno\nremove\tx\tThree\n");
  tbltext::Table t;
  std::string error;
  EXPECT_FALSE(demogame::demoTable(dir, {TableId::string, "1.09", false}, t, error));
  EXPECT_NE(error.find("string-1.09.delta line 3"), std::string::npos) << error;
  spit("string-1.09.delta", "reword\tk\tOne\n");
  EXPECT_FALSE(demogame::demoTable(dir, {TableId::string, "1.09", false}, t, error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  spit("string-1.09.delta", "add\t\\N\t\\N\tnew\tText\nmove\tk\tOne\t\\N\t\\N\n");
  ASSERT_TRUE(demogame::demoTable(dir, {TableId::string, "1.09", false}, t, error)) << error;
  ASSERT_EQ(t.indexed.size(), 3u);
  EXPECT_EQ(*t.indexed[0].key, "x");
  EXPECT_EQ(*t.indexed[1].value, "Text");
  EXPECT_EQ(*t.indexed[2].value, "One");
  EXPECT_FALSE(demogame::demoTable(dir, {TableId::string, "1.10", false}, t, error));  // no 1.10 delta
}

}  // namespace
