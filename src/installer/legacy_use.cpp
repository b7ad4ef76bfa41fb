#include "installer/legacy_use.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "installer/legacy_file.h"
#include "installer/paths.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

// The newest check-in time of the old file that is not later than `now`; the zero time when none.
common::Time NewestCheckin(const legacy::Connection& old, common::Time now) {
  common::Time newest{};
  auto plain = legacy::IsPlainTable(old, "pending_checkins");
  auto cols = legacy::Columns(old, "pending_checkins");
  if (!plain || !*plain || !cols || std::find(cols->begin(), cols->end(), "checkin_time") == cols->end()) return newest;
  auto st = legacy::Prepare(old, "SELECT \"checkin_time\" FROM \"pending_checkins\"");
  if (!st) return newest;
  while (sqlite3_step(st.get()) == SQLITE_ROW) {
    if (sqlite3_column_type(st.get(), 0) != SQLITE_TEXT) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    const auto at = common::ParseTS(std::string_view(text != nullptr ? text : "", static_cast<size_t>(sqlite3_column_bytes(st.get(), 0))));
    if (at && *at <= now) newest = std::max(newest, *at);
  }
  return newest;
}

// The last change of the file at `path` (not through a link) when not later than `now`.
common::Time ChangedAt(const std::string& path, common::Time now) {
  std::error_code ec;
  if (fs::symlink_status(FsPath(path), ec).type() != fs::file_type::regular) return {};
  const auto changed = fs::last_write_time(FsPath(path), ec);
  if (ec) return {};
  const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(changed));
  return at <= now ? at : common::Time{};
}

}  // namespace

common::Time LegacyLastUse(const std::string& oldDb, const std::string& stageParent, common::Time now) {
  common::Time newest = std::max(ChangedAt(oldDb, now), ChangedAt(oldDb + "-wal", now));
  if (auto file = legacy::OlderFile::Open(oldDb, stageParent)) newest = std::max(newest, NewestCheckin((*file)->db(), now));
  return newest;
}

}  // namespace installer
