/*
 * Checks IsInsideFolder against a table of path and folder pairs: case and separator folding, a
 * trailing separator, sibling folders sharing a prefix, the folder itself, empty inputs and the
 * Unix root.
 */
#include "platform/path_compare.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PathCompare, InsideFolderAsWindowsSeesIt) {
  // Each case pairs a path and a folder with the expected answer; "/x" lies in "/" because the
  // trimmed root folds to "" and the separator then sits at index 0.
  struct Case {
    const char* path;
    const char* dir;
    bool inside;
  } cases[] = {
      {R"(C:\Program Files\Quillora Totem\quillora-agent.exe)", R"(C:\Program Files\Quillora Totem)", true},
      // Another case, and either separator, name the same folder.
      {R"(c:\program files\QUILLORA TOTEM\quillora-agent.exe)", R"(C:\Program Files\Quillora Totem)", true},
      {"C:/Program Files/Quillora Totem/quillora-agent.exe", R"(C:\Program Files\Quillora Totem)", true},
      {R"(C:\Program Files\Quillora Totem\quillora-agent.exe)", "C:/Program Files/Quillora Totem", true},
      {R"(C:\Program Files\Quillora Totem\bin\quillora-agent.exe)", R"(C:\Program Files\Quillora Totem\)", true},
      // Letters beyond ASCII fold too.
      {R"(C:\Usuários\JOSÉ\Área\x.exe)", R"(C:\usuários\josé\área)", true},
      // A folder whose name starts like the other's is another folder.
      {R"(C:\Program Files\Quillora Totem Old\quillora-agent.exe)", R"(C:\Program Files\Quillora Totem)", false},
      {R"(C:\Program Files\Quillora TotemX)", R"(C:\Program Files\Quillora Totem)", false},
      // The folder itself is not inside itself.
      {R"(C:\Program Files\Quillora Totem)", R"(C:\Program Files\Quillora Totem)", false},
      {R"(C:\Program Files\Quillora Totem\)", R"(C:\Program Files\Quillora Totem)", false},
      {R"(D:\Program Files\Quillora Totem\quillora-agent.exe)", R"(C:\Program Files\Quillora Totem)", false},
      {"", R"(C:\Program Files\Quillora Totem)", false},
      {R"(C:\x.exe)", "", false},
      {"/opt/sim/Program Files/Quillora Totem/quillora-agent.exe", "/opt/sim/Program Files/Quillora Totem", true},
      {"/x", "/", true},
      {"/", "/", false},
  };
  // The message names the pair, so a run reports every mismatch instead of stopping at the first.
  for (const auto& c : cases) EXPECT_EQ(IsInsideFolder(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
}

}  // namespace
}  // namespace platform
