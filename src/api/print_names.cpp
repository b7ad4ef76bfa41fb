/*
 * Offers shorter badge names built from a full name's words, skipping name particles. A chosen
 * name is accepted only if, after collapsing blanks, it equals the full name or one of those
 * offers. withPrintName applies an accepted name to a copy of the participant.
 */
#include "api/print_names.h"

#include <set>

#include "common/text.h"

namespace api {

namespace {

// Particles are matched lower-case after stripping leading and trailing dots and commas, so "Da,"
// and "DOS." both count.
bool IsParticle(std::string_view w) {
  static const std::set<std::string, std::less<>> kParticles = {
      "de", "da", "do", "das", "dos", "e", "di", "du", "del", "della", "van", "von", "la", "y"};
  while (!w.empty() && (w.front() == '.' || w.front() == ',')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == '.' || w.back() == ',')) w.remove_suffix(1);
  return kParticles.contains(common::ToLower(w));
}

}  // namespace

std::vector<NameOption> printNameOptions(std::string_view full) {
  auto w = common::Words(full);
  if (w.size() < 3) return {};
  const std::string& first = w.front();
  const std::string& last = w.back();
  const std::string* middle = nullptr;
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    if (!IsParticle(w[i])) {
      middle = &w[i];
      break;
    }
  }
  // Example: "Ana de Souza" has no inner word that is not a particle and yields no options. "Maria
  // Clara da Silva" yields "Maria Silva" and "Maria Clara".
  if (middle == nullptr || IsParticle(last)) return {};
  return {{"first_last", first + " " + last}, {"first_middle", first + " " + *middle}};
}

std::optional<std::string> validPrintName(std::string_view full, std::string_view chosen) {
  std::string norm = common::Join(common::Words(chosen), " ");
  if (norm.empty()) return std::nullopt;
  if (norm == common::Join(common::Words(full), " ")) return norm;
  for (const auto& o : printNameOptions(full))
    if (o.name == norm) return norm;
  return std::nullopt;
}

db::ParticipantRecord withPrintName(const db::ParticipantRecord& p, std::string_view chosen) {
  auto name = validPrintName(p.Name, chosen);
  // An invalid choice keeps the stored name instead of failing.
  if (!name || *name == p.Name) return p;
  db::ParticipantRecord copy = p;
  copy.Name = *name;
  return copy;
}

}  // namespace api
