// The resources of the Windows programs as the system reads them: the version blocks, the
// manifests (parsed by the system into an activation context, the one inside the program before any
// beside it) and the icons.

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/build_config.h"
#include "platform/wide_windows.h"
#include "support/process.h"

namespace installerapp {
namespace {

// A program of this build, named by the test's environment relative to the build folder.
std::wstring Program(const char* var) {
  const char* rel = std::getenv(var);
  if (rel == nullptr || *rel == '\0') {
    ADD_FAILURE() << var << " não definida";
    return L"";
  }
  wchar_t full[MAX_PATH + 1] = {};
  DWORD n = GetFullPathNameW(platform::Widen(rel).c_str(), MAX_PATH + 1, full, nullptr);
  return std::wstring(full, n <= MAX_PATH ? n : 0);
}

std::wstring Installer() { return Program("QUILLORA_TEST_INSTALLER"); }

// Resource types, in their wide form.
const LPCWSTR kGroupIcon = MAKEINTRESOURCEW(14);  // RT_GROUP_ICON
const LPCWSTR kManifest = MAKEINTRESOURCEW(24);   // RT_MANIFEST

// The program's resources, loaded as data.
struct Module {
  explicit Module(const std::wstring& path)
      : h(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Module() {
    if (h != nullptr) FreeLibrary(h);
  }
  std::string Bytes(LPCWSTR type, LPCWSTR name) const {
    HRSRC r = FindResourceW(h, name, type);
    if (r == nullptr) return "";
    HGLOBAL g = LoadResource(h, r);
    if (g == nullptr) return "";
    return std::string(static_cast<const char*>(LockResource(g)), SizeofResource(h, r));
  }
  HMODULE h;
};

BOOL CALLBACK CountName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0);
  return TRUE;
}

// The names of the resources of one type (0 for a name that is a text).
std::vector<ULONG_PTR> Names(const Module& m, LPCWSTR type) {
  std::vector<ULONG_PTR> names;
  EnumResourceNamesW(m.h, type, CountName, reinterpret_cast<LONG_PTR>(&names));
  return names;
}

class VersionBlock {
 public:
  explicit VersionBlock(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD n = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (n == 0) return;
    data_.resize(n);
    if (!GetFileVersionInfoW(path.c_str(), 0, n, data_.data())) data_.clear();
  }
  bool ok() const { return !data_.empty(); }
  // The languages and code pages of its text tables.
  std::vector<std::pair<WORD, WORD>> Translations() {
    std::vector<std::pair<WORD, WORD>> out;
    void* p = nullptr;
    UINT n = 0;
    if (!ok() || !VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &p, &n)) return out;
    auto* words = static_cast<const WORD*>(p);
    for (UINT i = 0; i + 1 < n / sizeof(WORD); i += 2) out.emplace_back(words[i], words[i + 1]);
    return out;
  }
  std::string Text(const std::wstring& table, const std::wstring& name) {
    void* p = nullptr;
    UINT n = 0;
    std::wstring key = L"\\StringFileInfo\\" + table + L"\\" + name;
    if (!ok() || !VerQueryValueW(data_.data(), key.c_str(), &p, &n) || n == 0) return "<ausente>";
    std::wstring_view v(static_cast<const wchar_t*>(p), n);
    while (!v.empty() && v.back() == L'\0') v.remove_suffix(1);
    return platform::Narrow(v);
  }
  const VS_FIXEDFILEINFO* Fixed() {
    void* p = nullptr;
    UINT n = 0;
    if (!ok() || !VerQueryValueW(data_.data(), L"\\", &p, &n) || n < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(p);
  }

 private:
  std::vector<char> data_;
};

TEST(Resources, EachProgramHasItsVersionBlockInPortugueseWithThisBuildsVersion) {
  struct Case {
    const char* var;
    const char* file;
    const char* name;
    const char* description;
  };
  const Case cases[] = {
      {"QUILLORA_TEST_INSTALLER", "QuilloraTotem-Installer.exe", "QuilloraTotem-Installer", "Instalador do Quillora Totem"},
      {"QUILLORA_TEST_AGENT", "quillora-agent.exe", "quillora-agent", "Quillora Totem Agent"},
  };
  const std::string version = build::kVersion;
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3) << version;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    VersionBlock v(Program(c.var));
    ASSERT_TRUE(v.ok()) << "sem bloco de versão (" << GetLastError() << ")";
    // Brazilian Portuguese (0x0416), UTF-16 (code page 1200).
    EXPECT_EQ(v.Translations(), (std::vector<std::pair<WORD, WORD>>{{0x0416, 1200}}));
    const std::pair<const wchar_t*, std::string> texts[] = {
        {L"ProductName", "Quillora Totem"},  // as in the list of installed programs
        {L"CompanyName", "Marovellian"},     // its publisher there
        {L"FileDescription", c.description},
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"OriginalFilename", c.file},
        {L"InternalName", c.name},
        {L"LegalCopyright", "© Marovellian"},
    };
    for (const auto& [name, want] : texts) EXPECT_EQ(v.Text(L"041604b0", name), want) << platform::Narrow(name);
    const VS_FIXEDFILEINFO* f = v.Fixed();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(f->dwFileVersionMS, MAKELONG(minor, major));
    EXPECT_EQ(f->dwFileVersionLS, MAKELONG(0, patch));
    EXPECT_EQ(f->dwProductVersionMS, f->dwFileVersionMS);
    EXPECT_EQ(f->dwProductVersionLS, f->dwFileVersionLS);
    EXPECT_EQ(f->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(f->dwFileFlags & f->dwFileFlagsMask, 0u) << "não é uma versão de depuração nem prévia";
  }
}

// The activation context the system makes for the program at `path` when it starts it: from the
// program's manifest resource 1, else from a "<program>.manifest" file beside it.
struct ActivationContext {
  explicit ActivationContext(const std::wstring& path) {
    ACTCTXW ctx{};
    ctx.cbSize = sizeof ctx;
    ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.lpSource = path.c_str();
    ctx.lpResourceName = MAKEINTRESOURCEW(1);
    h = CreateActCtxW(&ctx);
  }
  ~ActivationContext() {
    if (h != INVALID_HANDLE_VALUE) ReleaseActCtx(h);
  }
  ACTCTX_REQUESTED_RUN_LEVEL RunLevel() const {
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    SIZE_T got = 0;
    if (!QueryActCtxW(0, h, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, &got))
      return ACTCTX_RUN_LEVEL_UNSPECIFIED;
    return level.RunLevel;
  }
  HANDLE h;
};

// Each program carries its manifest, asking to run with its caller's rights; a copy of it in a
// download folder with a manifest of someone else's beside it (asking for the administrator's
// rights) is still read from its own.
TEST(Resources, EachProgramCarriesItsManifestAndNoneBesideItIsRead) {
  struct Case {
    const char* var;
    const char* file;
    const char* identity;
  };
  for (const Case& c : {Case{"QUILLORA_TEST_INSTALLER", "QuilloraTotem-Installer.exe", "Marovellian.QuilloraTotem.Installer"},
                        Case{"QUILLORA_TEST_AGENT", "quillora-agent.exe", "Marovellian.QuilloraTotem.Agent"}}) {
    SCOPED_TRACE(c.file);
    const std::wstring path = Program(c.var);
    {
      Module m(path);
      ASSERT_NE(m.h, nullptr);
      EXPECT_EQ(Names(m, kManifest), std::vector<ULONG_PTR>{1});
      const std::string text = m.Bytes(kManifest, MAKEINTRESOURCEW(1));
      EXPECT_NE(text.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos) << text;
      EXPECT_NE(text.find(std::string("name=\"") + c.identity + "\""), std::string::npos) << text;
    }
    testsupport::TempDir downloads;
    const std::wstring copy = platform::Widen(downloads / c.file);
    ASSERT_TRUE(CopyFileW(path.c_str(), copy.c_str(), TRUE)) << GetLastError();
    testsupport::WriteFile(downloads / (std::string(c.file) + ".manifest"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Planted.Beside.Program" version="1.0.0.0" processorArchitecture="amd64"/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
    <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>
  </requestedPrivileges></security></trustInfo>
</assembly>
)");
    ActivationContext act(copy);
    ASSERT_NE(act.h, INVALID_HANDLE_VALUE) << "manifesto recusado (" << GetLastError() << ")";
    EXPECT_EQ(act.RunLevel(), ACTCTX_RUN_LEVEL_AS_INVOKER) << "o manifesto ao lado do programa foi lido";
  }
}

TEST(Resources, TheInstallersManifestAsTheSystemReadsIt) {
  const std::wstring path = Installer();
  Module m(path);
  ASSERT_NE(m.h, nullptr);
  // One manifest, resource 1: the one the system reads when it starts a program.
  EXPECT_EQ(Names(m, kManifest), std::vector<ULONG_PTR>{1});
  const std::string text = m.Bytes(kManifest, MAKEINTRESOURCEW(1));
  for (const char* piece : {
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
           R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
           R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           // The assembly's own identity keeps one version whatever the build's.
           R"(name="Marovellian.QuilloraTotem.Installer" version="1.0.0.0" processorArchitecture="amd64")",
           "<description>Quillora Totem - credenciamento de eventos</description>",
       }) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }

  // The system's own reading: a manifest it cannot parse, or a dependency it cannot find, gives no
  // activation context (and the program would not start).
  ActivationContext context(path);
  const HANDLE act = context.h;
  ASSERT_NE(act, INVALID_HANDLE_VALUE) << "manifesto recusado (" << GetLastError() << ")";

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  SIZE_T got = 0;
  ASSERT_TRUE(QueryActCtxW(0, act, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, &got));
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);

  auto setting = [&](const wchar_t* ns, const wchar_t* name) {
    wchar_t buf[128] = {};
    SIZE_T n = 0;
    if (!QueryActCtxSettingsW(0, act, ns, name, buf, std::size(buf), &n)) return std::string("<ausente>");
    return platform::Narrow(buf);
  };
  EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"), "PerMonitorV2, PerMonitor");
  EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"), "true/pm");
  EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware"), "true");

  // Windows 10 and 11 only. The element's size differs between Windows versions, so the identifier
  // is looked for in the answer as bytes.
  std::vector<char> compat(4096);
  ASSERT_TRUE(QueryActCtxW(0, act, nullptr, CompatibilityInformationInActivationContext, compat.data(), compat.size(), &got));
  EXPECT_EQ(reinterpret_cast<const ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION*>(compat.data())->ElementCount, 1u);
  const std::string answer(compat.data(), got);
  const GUID windows10 = {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  EXPECT_NE(answer.find(std::string(reinterpret_cast<const char*>(&windows10), sizeof windows10)), std::string::npos);
}

TEST(Resources, EachProgramHasTheIconInEverySize) {
  for (const char* var : {"QUILLORA_TEST_INSTALLER", "QUILLORA_TEST_AGENT"}) {
    SCOPED_TRACE(var);
    Module m(Program(var));
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(Names(m, kGroupIcon), std::vector<ULONG_PTR>{1}) << "o ícone que o Explorer mostra é o primeiro";
    // The group: a header of three words, then 14 bytes an image (its width first; 0 means 256).
    const std::string group = m.Bytes(kGroupIcon, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
      int w = static_cast<unsigned char>(group[6 + 14 * i]);
      sizes.push_back(w == 0 ? 256 : w);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
    for (int size : sizes) {
      SCOPED_TRACE(size);
      HANDLE icon = LoadImageW(m.h, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
      ASSERT_NE(icon, nullptr) << GetLastError();
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
      BITMAP bm{};
      ASSERT_NE(GetObjectW(info.hbmColor, sizeof bm, &bm), 0);
      EXPECT_EQ(bm.bmWidth, size);
      EXPECT_EQ(bm.bmHeight, size);
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
      DestroyIcon(static_cast<HICON>(icon));
    }
  }
}

// The installer is a windowed program (no console window opens with it); the agent, which the
// service manager and a technician's console start, a console one. The system reads the
// subsystem from the program's optional header.
TEST(Resources, TheInstallerIsWindowedAndTheAgentAConsoleProgram) {
  struct Case {
    const char* var;
    WORD subsystem;
  };
  for (const Case& c : {Case{"QUILLORA_TEST_INSTALLER", IMAGE_SUBSYSTEM_WINDOWS_GUI}, Case{"QUILLORA_TEST_AGENT", IMAGE_SUBSYSTEM_WINDOWS_CUI}}) {
    SCOPED_TRACE(c.var);
    HANDLE f = CreateFileW(Program(c.var).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::string head(4096, '\0');
    DWORD got = 0;
    ReadFile(f, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    CloseHandle(f);
    head.resize(got);
    ASSERT_GE(head.size(), sizeof(IMAGE_DOS_HEADER));
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, head.data(), sizeof dos);
    ASSERT_GT(head.size(), static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64));
    IMAGE_NT_HEADERS64 nt{};
    std::memcpy(&nt, head.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(nt.OptionalHeader.Subsystem, c.subsystem);
  }
}

}  // namespace
}  // namespace installerapp
