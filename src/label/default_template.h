#pragma once
// The built-in badge template: used for a blank template and as the badge builder's fallback when
// a rendered event template fails validation.

#include <string_view>

namespace label {

// An 800 x 1200 dot design: the name in a two-line block 700 dots wide, then company, job title
// and category, then a QR code (magnification 7, error correction Q) carrying the QR text.
inline constexpr std::string_view kDefaultTemplate =
    "^XA\n"
    "^CI28\n"
    "^PW800\n"
    "^LL1200\n"
    "^FO50,80^FB700,2,0,L,0^A0N,50,45^FD{{ nome_participante }}^FS\n"
    "^FO50,210^A0N,30,30^FD{{ empresa }}^FS\n"
    "^FO50,255^A0N,26,26^FD{{ cargo }}^FS\n"
    "^FO50,310^A0N,34,34^FD{{ categoria }}^FS\n"
    "^FO50,400^BQN,2,7^FDQA,{{ qr_data }}^FS\n"
    "^XZ";

inline constexpr std::string_view DefaultTemplate() { return kDefaultTemplate; }

}  // namespace label
