// Writes label previews for the browser test: one SVG file per payload kind and a manifest with
// the size each image must load at.
//   label-preview-rig <folder>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "label/epl_badge.h"
#include "label/label_badge.h"
#include "label/label_config.h"
#include "label/preview_svg.h"
#include "label/zpl_sticker.h"

namespace {

struct Preview {
  std::string name;
  std::string payload;
  std::string language;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: label-preview-rig <pasta>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const label::BadgeFields f = label::SampleBadgeFields();
  label::LabelConfig badge = label::DefaultLabelConfig();
  label::LabelConfig sticker = badge;
  sticker.Mode = "label";
  const label::TemplateValues values{f.Name, f.Company, f.JobTitle, f.Category, f.QR};
  const std::vector<Preview> previews{
      {"template", label::ComposeTemplateBadge("", values, badge), "ZPL"},
      {"sticker", label::BuildZPLSticker(sticker, f), "ZPL"},
      {"epl", label::BuildEPLBadge(badge, f), "EPL"},
      // Bytes a template may hold: "_FF" is no UTF-8, "_01" a character XML forbids.
      {"escapes", "^XA^PW400^LL200^FO10,10^A0N,40,40^FH^FDa_FFb_01c^FS^XZ", "ZPL"},
  };
  auto [W, H] = badge.Dots();
  nlohmann::json manifest = nlohmann::json::array();
  for (const auto& p : previews) {
    // As the API does it: the payload's own size, else the label's.
    label::PreviewResult r = label::PreviewSVGSize(p.payload, p.language, 0, 0);
    if (r.w <= 0 || r.h <= 0) r = label::PreviewSVGSize(p.payload, p.language, W, H);
    const std::string file = dir + "/" + p.name + ".svg";
    std::ofstream(file, std::ios::binary) << r.svg;
    manifest.push_back({{"name", p.name}, {"file", file}, {"w", r.w}, {"h", r.h}});
  }
  std::ofstream(dir + "/manifest.json") << manifest.dump(2);
  return 0;
}
