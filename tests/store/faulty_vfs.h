/*
 * Wraps SQLite's default file layer so tests can make write-ahead-log writes fail on demand.
 * Install copies the default layer under a new name, routes its open through Open and registers it
 * as the new default. Open wraps each real file in a File header whose method table forwards every
 * call to the real file. The one exception: while Arm(true) holds, writes to a log file are
 * counted and return SQLITE_FULL. Arm and Failures may run on the test thread while store
 * connections write, hence the atomics.
 */
#pragma once
// A SQLite file layer over the real one that, once armed, fails every write to a write-ahead log
// with "database or disk is full": a full disk at the moment a commit reaches the log. Installed
// as the process's default layer, so every connection the store opens goes through it.

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace storetest {

class FaultyLog {
 public:
  // Installs the layer once for the whole process; later calls do nothing.
  static void Install() {
    // A static local's initializer runs once per process even with concurrent callers, so the
    // layer is registered once; the result is kept only to force that run.
    static bool done = [] {
      real_ = sqlite3_vfs_find(nullptr);
      vfs_ = *real_;
      vfs_.zName = "faulty-log";
      // Each open file gets one block of this size: the File header first, then the real layer's
      // own file struct, which Real() finds just past the header.
      vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
      vfs_.xOpen = Open;
      // The 1 makes this layer the default, so connections that name no layer go through it.
      return sqlite3_vfs_register(&vfs_, 1) == SQLITE_OK;
    }();
    (void)done;
  }
  static void Arm(bool on) { armed_ = on; }
  static int Failures() { return failures_; }

 private:
  struct File {
    sqlite3_file base;
    bool log;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = Of(f);
    // A null method table tells SQLite not to call xClose on a file whose open failed, so it stays
    // null until the real open has produced one.
    file->base.pMethods = nullptr;
    // Only files SQLite opens as a write-ahead log are marked; the main database and other files
    // pass their writes through even when armed.
    file->log = (flags & SQLITE_OPEN_WAL) != 0;
    int rc = real_->xOpen(real_, name, file->Real(), flags, outFlags);
    if (file->Real()->pMethods == nullptr) return rc;
    // Built once, on the first successful open, and shared by every wrapped file.
    static const sqlite3_io_methods methods = Methods();
    file->base.pMethods = &methods;
    return rc;
  }

  static sqlite3_io_methods Methods() {
    sqlite3_io_methods m{};
    m.iVersion = 3;
    m.xClose = [](sqlite3_file* f) { return Of(f)->Real()->pMethods->xClose(Of(f)->Real()); };
    m.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
      return Of(f)->Real()->pMethods->xRead(Of(f)->Real(), p, n, at);
    };
    m.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
      // Armed and writing to a log: the bytes never reach the real file, so a commit fails as it
      // would on a full disk.
      if (Of(f)->log && armed_) {
        failures_++;
        return SQLITE_FULL;
      }
      return Of(f)->Real()->pMethods->xWrite(Of(f)->Real(), p, n, at);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return Of(f)->Real()->pMethods->xTruncate(Of(f)->Real(), n); };
    m.xSync = [](sqlite3_file* f, int flags) { return Of(f)->Real()->pMethods->xSync(Of(f)->Real(), flags); };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return Of(f)->Real()->pMethods->xFileSize(Of(f)->Real(), n); };
    m.xLock = [](sqlite3_file* f, int l) { return Of(f)->Real()->pMethods->xLock(Of(f)->Real(), l); };
    m.xUnlock = [](sqlite3_file* f, int l) { return Of(f)->Real()->pMethods->xUnlock(Of(f)->Real(), l); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return Of(f)->Real()->pMethods->xCheckReservedLock(Of(f)->Real(), out);
    };
    m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return Of(f)->Real()->pMethods->xFileControl(Of(f)->Real(), op, arg);
    };
    m.xSectorSize = [](sqlite3_file* f) { return Of(f)->Real()->pMethods->xSectorSize(Of(f)->Real()); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Of(f)->Real()->pMethods->xDeviceCharacteristics(Of(f)->Real());
    };
    m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
      return Of(f)->Real()->pMethods->xShmMap(Of(f)->Real(), region, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return Of(f)->Real()->pMethods->xShmLock(Of(f)->Real(), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) { Of(f)->Real()->pMethods->xShmBarrier(Of(f)->Real()); };
    m.xShmUnmap = [](sqlite3_file* f, int del) { return Of(f)->Real()->pMethods->xShmUnmap(Of(f)->Real(), del); };
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
      return Of(f)->Real()->pMethods->xFetch(Of(f)->Real(), at, n, out);
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
      return Of(f)->Real()->pMethods->xUnfetch(Of(f)->Real(), at, p);
    };
    return m;
  }

  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline std::atomic<bool> armed_{false};
  static inline std::atomic<int> failures_{0};
};

}  // namespace storetest
