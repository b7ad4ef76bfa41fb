/*
 * Trims and upper-cases QR codes, trims and lower-cases e-mails, and keeps only the ASCII digits
 * of documents and phones.
 */
#include "db/normalize.h"

#include "common/text.h"

namespace db {

std::string normQR(std::string_view s) { return common::ToUpper(common::TrimSpace(s)); }

std::string normEmail(std::string_view s) { return common::ToLower(common::TrimSpace(s)); }

std::string digitsOnly(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

}  // namespace db
