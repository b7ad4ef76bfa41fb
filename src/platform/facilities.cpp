/*
 * Builds the error for a facility this build lacks: code 120 with the facility's name. It also
 * logs that error for calls that have no error to return.
 */
#include "platform/facilities.h"

#include <string>

#include "common/log.h"
#include "platform/win_code.h"

namespace platform {
namespace {

const char* NameOf(Facility f) {
  switch (f) {
    case Facility::kService: return "serviço do Windows";
    case Facility::kRegistry: return "registro do Windows";
    case Facility::kUSB: return "impressoras USB";
  }
  // Reached only for a value outside the enum, such as one cast from an integer.
  return "desconhecido";
}

}  // namespace

common::Error Unavailable(Facility f) {
  return CodeError(kErrNotImplemented, std::string("recurso não disponível nesta versão para Windows: ") + NameOf(f));
}

void LogUnavailable(Facility f) { common::Logf("⚠️ {}", Unavailable(f)); }

}  // namespace platform
