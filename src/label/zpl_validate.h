#pragma once
// Last check of a rendered ZPL badge before it is sent: refuses an empty or oversized payload, one
// that is not a complete ZPL format, or one that still holds placeholders.

#include <cstddef>
#include <string_view>

#include "common/error.h"

namespace label {

// Largest payload accepted, in bytes.
inline constexpr size_t kMaxPayloadBytes = 65536;

// The only errors of Validate; compare with common::Is.
inline const common::Error ErrEmpty{"ZPL vazio"};
inline const common::Error ErrTooLarge{"ZPL excede o tamanho máximo permitido"};
inline const common::Error ErrNoStart{"ZPL sem comando de início ^XA"};
inline const common::Error ErrNoEnd{"ZPL sem comando de fim ^XZ"};
inline const common::Error ErrUnresolved{"ZPL ainda contém placeholders não resolvidos"};

// Shape of the payload only (empty, size, ^XA, ^XZ), white space around it ignored.
common::Status structural(std::string_view z);
// structural, then no "{{" anywhere.
common::Status Validate(std::string_view z);

}  // namespace label
