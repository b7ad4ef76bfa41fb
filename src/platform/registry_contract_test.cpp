// The registry's contract, one table of steps run in order under a fresh key of each hive the
// installer writes: the same steps pass against the Linux stand-in and the Windows registry.

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "contract_rig_test.h"
#include "platform/registry.h"
#include "platform/win_code.h"

namespace platform {
namespace {

// Each operation maps to one registry call in RunStep; kGet and kSubKeys also hand back what they
// read for the test to check.
enum class Op { kCreate, kSetText, kSetNumber, kGet, kDeleteValue, kDeleteTree, kSubKeys };

// Steps are built by aggregate initialization in field order (what, op, path, name, text, number,
// code, isNumber, subKeys), so {"the number back", Op::kGet, "Entry", "NoModify", "", 1, 0, true}
// expects number 1, success and a number value; fields an op does not use stay at their defaults.
struct Step {
  const char* what;
  Op op;
  std::string path;  // below the test's own key ("" is that key; a leading backslash leads the whole path)
  std::string name;
  std::string text;
  // For kSetNumber the value written; for kGet the number expected when isNumber is set.
  uint32_t number = 0;
  int code = 0;  // the Windows code of the expected error, 0 for success
  // kGet: whether a number is expected (else `text`); kSubKeys: the names expected.
  bool isNumber = false;
  std::vector<std::string> subKeys{};
};

// The steps run in table order and lean on one another: "it is gone" holds only after "deleting a
// value", and the kDeleteTree step removes what earlier steps created, so moving a row changes
// what later rows must expect.
const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"a value of a missing key", Op::kSetText, "Entry", "DisplayName", "x", 0, kErrFileNotFound},
      {"the key with its parents", Op::kCreate, "Entry\\Deep\\Er"},
      {"creating it again", Op::kCreate, "Entry\\Deep\\Er"},
      {"a text", Op::kSetText, "Entry", "DisplayName", "Quillora Totem"},
      {"the text back", Op::kGet, "Entry", "DisplayName", "Quillora Totem"},
      {"names ignore case", Op::kGet, "ENTRY", "displayname", "Quillora Totem"},
      {"backslashes at the ends", Op::kGet, "\\Entry\\", "DisplayName", "Quillora Totem"},
      {"a text beyond ASCII", Op::kSetText, "Entry", "Publisher", "Açúcar — totem ✓"},
      {"it comes back whole", Op::kGet, "Entry", "Publisher", "Açúcar — totem ✓"},
      {"an empty text", Op::kSetText, "Entry", "DisplayVersion", ""},
      {"comes back empty", Op::kGet, "Entry", "DisplayVersion", ""},
      {"a number", Op::kSetNumber, "Entry", "NoModify", "", 1},
      {"the number back", Op::kGet, "Entry", "NoModify", "", 1, 0, true},
      {"the largest number", Op::kSetNumber, "Entry", "NoRepair", "", 0xFFFFFFFFu},
      {"comes back whole", Op::kGet, "Entry", "NoRepair", "", 0xFFFFFFFFu, 0, true},
      {"a text replaced by a number", Op::kSetNumber, "Entry", "displayversion", "", 4},
      {"reads as the number", Op::kGet, "Entry", "DisplayVersion", "", 4, 0, true},
      {"a missing value", Op::kGet, "Entry", "Absent", "", 0, kErrFileNotFound},
      {"a value of a missing key", Op::kGet, "Nowhere", "DisplayName", "", 0, kErrFileNotFound},
      {"a number in a missing key", Op::kSetNumber, "Nowhere", "NoModify", "", 1, kErrFileNotFound},
      {"deleting a value", Op::kDeleteValue, "Entry", "NOMODIFY"},
      {"it is gone", Op::kGet, "Entry", "NoModify", "", 0, kErrFileNotFound},
      {"the others stay", Op::kGet, "Entry", "DisplayName", "Quillora Totem"},
      {"deleting it again", Op::kDeleteValue, "Entry", "NoModify", "", 0, kErrFileNotFound},
      {"deleting a value of a missing key", Op::kDeleteValue, "Nowhere", "NoModify", "", 0, kErrFileNotFound},
      {"a second key", Op::kCreate, "beta"},
      {"a value deep down", Op::kSetText, "Entry\\Deep\\Er", "Leaf", "l"},
      {"the direct sub-keys as created", Op::kSubKeys, "", "", "", 0, 0, false, {"Entry", "beta"}},
      {"one level only", Op::kSubKeys, "Entry", "", "", 0, 0, false, {"Deep"}},
      {"a missing key has none", Op::kSubKeys, "Nowhere", "", "", 0, 0, false, {}},
      {"deleting a tree", Op::kDeleteTree, "entry"},
      {"its deep values are gone", Op::kGet, "Entry\\Deep\\Er", "Leaf", "", 0, kErrFileNotFound},
      {"its values are gone", Op::kGet, "Entry", "DisplayName", "", 0, kErrFileNotFound},
      {"its neighbour stays", Op::kSubKeys, "", "", "", 0, 0, false, {"beta"}},
      {"deleting it again", Op::kDeleteTree, "Entry", "", "", 0, kErrFileNotFound},
  };
  return steps;
}

common::Status RunStep(const Step& s, Hive hive, const std::string& base, std::vector<std::string>& subKeys,
                   RegValue& value) {
  // A step path with a leading backslash puts one ahead of the whole path.
  bool lead = !s.path.empty() && s.path.front() == '\\';
  std::string path = lead ? "\\" + base + s.path : s.path.empty() ? base : base + "\\" + s.path;
  switch (s.op) {
    case Op::kCreate: return RegCreateKey(hive, path);
    case Op::kSetText: return RegSetString(hive, path, s.name, s.text);
    case Op::kSetNumber: return RegSetNumber(hive, path, s.name, s.number);
    case Op::kDeleteValue: return RegDeleteValue(hive, path, s.name);
    case Op::kDeleteTree: return RegDeleteTree(hive, path);
    case Op::kGet: {
      auto v = RegGetValue(hive, path, s.name);
      if (!v) return common::Fail(v.error());
      value = *v;
      return {};
    }
    case Op::kSubKeys: {
      auto k = RegSubKeys(hive, path);
      if (!k) return common::Fail(k.error());
      subKeys = *k;
      // Sorted so the check does not depend on the order of enumeration; the expected lists are
      // written in byte order, which puts "Entry" before "beta" because uppercase letters sort
      // first.
      std::sort(subKeys.begin(), subKeys.end());
      return {};
    }
  }
  // Reached only for a value outside the enumerators, and it reports success.
  return {};
}

class RegistryContract : public ::testing::TestWithParam<Hive> {
 protected:
  void SetUp() override {
    // A random suffix gives each run a key of its own, so the listing steps see only the keys
    // these steps create.
    base_ = "Software\\QuilloraContract-" + std::to_string(std::random_device{}());
    // Every step path is below this key, so the steps need it to exist first.
    ASSERT_TRUE(RegCreateKey(GetParam(), base_));
  }
  // The result is ignored: the test deletes the tree itself, so here it is usually gone already.
  void TearDown() override { (void)RegDeleteTree(GetParam(), base_); }

  // Built with the fixture, before SetUp runs, and kept until the fixture is destroyed.
  std::unique_ptr<contract::Machine> machine_ = contract::StartMachine(false);
  std::string base_;
};

TEST_P(RegistryContract, ValuesAndTrees) {
  int i = 0;
  for (const auto& s : Steps()) {
    SCOPED_TRACE(std::to_string(++i) + ": " + s.what);
    std::vector<std::string> subKeys;
    RegValue value;
    auto st = RunStep(s, GetParam(), base_, subKeys, value);
    // An expected failure must fail with exactly that code; ASSERT_FALSE ends the test if the step
    // succeeds, and the checks on read values are skipped.
    if (s.code != 0) {
      ASSERT_FALSE(st);
      EXPECT_EQ(CodeOf(st.error()), s.code) << st.error().Text();
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    // The value's kind is checked first, then only the field that kind uses.
    if (s.op == Op::kGet) {
      EXPECT_EQ(value.isNumber, s.isNumber);
      if (s.isNumber) {
        EXPECT_EQ(value.number, s.number);
      } else {
        EXPECT_EQ(value.text, s.text);
      }
    }
    if (s.op == Op::kSubKeys) {
      EXPECT_EQ(subKeys, s.subKeys);
    }
  }
  // The whole tree goes at the end, as the uninstall removes its entry.
  ASSERT_TRUE(RegDeleteTree(GetParam(), base_));
  // Listing a missing key still succeeds with no names, as the "a missing key has none" step also
  // relies on.
  auto gone = RegSubKeys(GetParam(), base_);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
  // A second delete of the whole tree reports file-not-found, as it does for a sub-key.
  EXPECT_EQ(CodeOf(RegDeleteTree(GetParam(), base_).error()), kErrFileNotFound);
}

// Runs the same table against two hives, with HKLM and HKCU as the test name suffixes.
INSTANTIATE_TEST_SUITE_P(Hives, RegistryContract, ::testing::Values(Hive::kLocalMachine, Hive::kCurrentUser),
                         [](const auto& info) { return info.param == Hive::kLocalMachine ? "HKLM" : "HKCU"; });

}  // namespace
}  // namespace platform
