// Both Windows programs look for the DLLs they import in the system folder only: the dependent-load
// flag of their load configuration, read from the built files as the loader reads it, and the
// programs still start with it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/build_config.h"
#include "common/text.h"
#include "platform/processes.h"
#include "support/process.h"

namespace installerapp {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kSearchSystem32 = 0x800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr int kLoadConfigEntry = 10;         // the data directory's load-configuration entry
constexpr size_t kDependentLoadFlagsAt = 78;  // in the 64-bit load configuration

std::string ProgramPath(const char* var) {
  const char* rel = std::getenv(var);
  if (rel == nullptr || *rel == '\0') {
    ADD_FAILURE() << var << " não definida";
    return "";
  }
  return rel;
}

template <class T>
T At(const std::string& b, size_t off) {
  T v{};
  if (off + sizeof v <= b.size()) std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

struct LoadConfig {
  std::string error;        // why it could not be read; empty when it was
  uint32_t entrySize = 0;   // the size the data directory gives
  uint32_t structSize = 0;  // the size the structure's first field gives
  uint16_t dependentLoadFlags = 0;
};

// The image's load configuration, from the file: the data directory's entry, its address mapped to
// the file through the section table.
LoadConfig ReadLoadConfig(const std::string& image) {
  LoadConfig lc;
  if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return {"não é um programa do Windows"};
  const size_t pe = At<uint32_t>(image, 0x3C);
  if (image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return {"sem cabeçalho PE"};
  const size_t coff = pe + 4;
  const uint16_t sections = At<uint16_t>(image, coff + 2);
  const uint16_t optionalSize = At<uint16_t>(image, coff + 16);
  const size_t optional = coff + 20;
  if (At<uint16_t>(image, optional) != 0x20B) return {"não é PE32+"};
  if (At<uint32_t>(image, optional + 108) <= kLoadConfigEntry) return {"diretório de dados curto"};
  const size_t entry = optional + 112 + 8 * kLoadConfigEntry;
  const uint32_t rva = At<uint32_t>(image, entry);
  lc.entrySize = At<uint32_t>(image, entry + 4);
  if (rva == 0 || lc.entrySize == 0) return {"a entrada da configuração de carga está vazia"};
  const size_t table = optional + optionalSize;
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t s = table + 40 * static_cast<size_t>(i);
    const uint32_t vsize = At<uint32_t>(image, s + 8), vaddr = At<uint32_t>(image, s + 12);
    const uint32_t rawSize = At<uint32_t>(image, s + 16), rawAt = At<uint32_t>(image, s + 20);
    if (rva < vaddr || rva - vaddr >= std::max(vsize, rawSize)) continue;
    const size_t off = rawAt + (rva - vaddr);
    lc.structSize = At<uint32_t>(image, off);
    if (lc.structSize > kDependentLoadFlagsAt + 2) lc.dependentLoadFlags = At<uint16_t>(image, off + kDependentLoadFlagsAt);
    return lc;
  }
  return {"a configuração de carga não está em nenhuma seção"};
}

TEST(SystemDllsOnly, BothProgramsCarryTheDependentLoadFlag) {
  for (const char* var : {"QUILLORA_TEST_AGENT", "QUILLORA_TEST_INSTALLER"}) {
    auto lc = ReadLoadConfig(testsupport::ReadFile(ProgramPath(var)));
    ASSERT_EQ(lc.error, "") << var;
    EXPECT_EQ(lc.entrySize, lc.structSize) << var << ": the entry and the structure give one size";
    EXPECT_EQ(lc.dependentLoadFlags, kSearchSystem32) << var;
  }
}

// The programs set the search for what they load later first thing; they still start and answer.
TEST(SystemDllsOnly, TheProgramsStillStart) {
  auto version = platform::RunCaptured(ProgramPath("QUILLORA_TEST_AGENT"), {"-version"}, 60s);
  ASSERT_TRUE(version.has_value()) << version.error().Text();
  EXPECT_EQ(version->exitCode, 0);
  EXPECT_EQ(common::TrimSpace(version->out), build::kVersion);
  // The windowed installer has no output to read: an unknown flag ends it with status 2.
  auto installer = platform::RunCaptured(ProgramPath("QUILLORA_TEST_INSTALLER"), {"-no-such-flag"}, 60s);
  ASSERT_TRUE(installer.has_value()) << installer.error().Text();
  EXPECT_EQ(installer->exitCode, 2);
}

}  // namespace
}  // namespace installerapp
