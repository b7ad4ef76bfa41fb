/*
 * Turns the manifest's templates into a stored JSON object keyed by normalised category, and saves
 * it with the default template.
 */
#include "cloud/templates.h"

#include <map>

#include <nlohmann/json.hpp>


namespace cloud {

std::string TemplatesDocument(const std::vector<ManifestTemplate>& templates) {
  nlohmann::json doc = nlohmann::json::object();  // std::map underneath: keys in byte order
  for (const auto& t : templates) {
    std::string key = NormalizeCategory(t.category);
    if (key.empty() || t.zpl.empty()) continue;
    doc[key] = t.zpl;
  }
  // The replace handler swaps invalid UTF-8 in a ZPL text for a replacement character instead of
  // throwing.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

common::Status SaveTemplates(db::LocalStore& store, const ManifestPage& page) {
  if (!page.zpl_template.empty()) store.SetConfig("zpl_template", page.zpl_template);
  return store.SaveConfig("templates", TemplatesDocument(page.templates));
}

}  // namespace cloud
