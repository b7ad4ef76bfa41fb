// A data root that a standard user of the kiosk PC made before the install (uid 1000 on the
// simulated machine), holding a .env that names another port and a cloud, and a data folder that is
// a link into the user's own folder: the install never adopts it. Runs in a network namespace of its
// own (the install checks 127.0.0.1:8080, and the planted port must be seen free).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "sim_rig.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kUser = 1000;

void GiveToUser(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kUser, kUser), 0) << path; }

TEST(PlantedDataRoot, AUsersFolderIsNeverAdopted) {
  std::error_code a, b;
  if (fs::read_symlink("/proc/self/ns/net", a) == fs::read_symlink("/proc/" + std::to_string(getppid()) + "/ns/net", b) || a || b)
    GTEST_FAIL() << "rode este teste em um namespace de rede próprio (unshare -n), fora do de quem o iniciou";
  if (::geteuid() != 0) GTEST_SKIP() << "só o root faz uma pasta de outro usuário";
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();

  // The user's own folder, and the root made there first, before any install.
  const std::string home = rig.C("Users/mallory"), stash = home + "/stash", root = rig.DataRoot();
  const std::string planted = "AGENT_PORT=9191\nCENTRAL_API_URL=http://127.0.0.1:3000\n";
  fs::create_directories(stash);
  fs::create_directories(root);
  testsupport::WriteFile(root + "/.env", planted);
  fs::create_directory_symlink(stash, root + "/data");
  for (const auto& p : {home, stash, root, root + "/.env", root + "/data"}) GiveToUser(p);

  rig.Answers({6, 7});  // install: yes; a self-service kiosk: no
  ASSERT_EQ(InstallWith(rig, QUILLORA_AGENT_BIN, "install"), 0);

  // The service serves where the install put it, not where the planted file says.
  ASSERT_TRUE(testsupport::WaitFor([] { return Get(8080, "/health").first == 200; }, 30s, 100ms)) << rig.Service().dump();
  EXPECT_EQ(Get(9191, "/health").first, 0);
  // The user's folder got nothing: no store, key, -wal or -shm.
  EXPECT_TRUE(fs::is_empty(stash)) << fs::directory_iterator(stash)->path();
  // The root is the administrators' (root, 0700), and holds neither the planted file nor the link.
  struct stat st {};
  ASSERT_EQ(::lstat(root.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/.env")));
  EXPECT_FALSE(fs::is_symlink(root + "/data"));
  EXPECT_TRUE(fs::exists(root + "/data/quillora_agent.db"));
  EXPECT_TRUE(fs::exists(root + "/data/agent_key.txt"));

  // What the user made lies beside it, as it was, and the summary says so in one line.
  std::string aside;
  for (const auto& e : fs::directory_iterator(rig.C("ProgramData"))) {
    if (e.path().filename().string().rfind("Quillora.posta-de-lado-", 0) == 0) aside = e.path().string();
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(testsupport::ReadFile(aside + "/.env"), planted);
  EXPECT_TRUE(fs::is_symlink(aside + "/data"));
  auto boxes = rig.Boxes();
  ASSERT_FALSE(boxes.empty());
  const std::string summary = boxes.back()["text"];
  EXPECT_NE(summary.find("• A pasta " + root + " não era do sistema nem dos administradores: foi posta de lado, sem ser lida, como " +
                         aside + ", e uma nova foi criada."),
            std::string::npos)
      << summary;
}

}  // namespace
}  // namespace hosttest
