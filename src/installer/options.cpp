/*
 * Turns progress events and install results into JSON, and keeps the installer's two sentinel
 * errors.
 */
#include "installer/options.h"

namespace installer {

nlohmann::json ToJSON(const Event& e) {
  nlohmann::json j = {{"step", e.step}, {"status", e.status}};
  if (!e.detail.empty()) j["detail"] = e.detail;
  return j;
}

nlohmann::json ToJSON(const Result& r) {
  return {{"healthy", r.healthy}, {"migrated", r.migrated}, {"version", r.version}};
}

const common::Error& ErrNeedsAdmin() {
  // A function-local static is built once, so every call returns the same object and comparison by
  // identity works.
  static const common::Error e("é preciso permissão de administrador");
  return e;
}

const common::Error& ErrCanceled() {
  static const common::Error e("instalação cancelada pelo usuário");
  return e;
}

}  // namespace installer
