// Badge composition speed: the template path of a check-in badge (guard + render + validate +
// media), the sticker and EPL2 composers, the SVG preview of each, and ApplyZPLMedia over a large
// RAW payload, each printed beside an anchor measured in the same run (a plain copy of the same
// bytes, and the template path itself), so figures compare across machines.
//
// Targets: at least 20,000 badges per second on one core for each composer; a preview under 1 ms;
// a 64 KB RAW payload under 1 ms.

#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "label/epl_badge.h"
#include "label/label_badge.h"
#include "label/label_config.h"
#include "label/label_media.h"
#include "label/preview_svg.h"
#include "label/template_guard.h"
#include "label/zpl_sticker.h"
#include "label/default_template.h"
#include "label/zpl_render.h"

namespace {

const char* kName61 = "Maria Aparecida dos Santos Oliveira Pereira da Silva Costa Jr";

label::TemplateValues badgeValues() {
  return label::TemplateValues{kName61, "Empresa Exemplo Indústria e Comércio", "Diretora de Operações",
                                 "PALESTRANTE", "QL-7F3A9C21-4B8E-4D2A-9F1B-0C6D5E4A3B21"};
}

// An event template designed for 812 x 406 dots: it must be rescaled to the loaded label.
const char* kEventTemplate =
    "^XA^CI28^PW812^LL406^LH0,0\n"
    "^FO30,30^GB752,346,3^FS\n"
    "^FO50,50^FB520,2,0,L,0^A0N,56,50^FD{{ nome_participante }}^FS\n"
    "^FO50,180^A0N,30,30^FD{{ empresa }}^FS\n"
    "^FO50,220^A0N,26,26^FD{{ cargo }}^FS\n"
    "^FO50,300^A0N,40,40^FDCategoria: {{ categoria }}^FS\n"
    "^FO600,120^BQN,2,5^FDQA,{{ qr_data }}^FS\n"
    "^XZ";

std::string raw64k() {
  std::string z = "^XA^MTT^MNN^PW812^LL406^LH0,0~SD15\n";
  int y = 0;
  while (z.size() < 64 * 1024 - 32) {
    z += "^FO20," + std::to_string(y % 400) + "^A0N,24,24^FDLinha de teste " + std::to_string(y) + "^FS\n";
    ++y;
  }
  return z + "^XZ";
}

void BM_BadgeComposition(benchmark::State& state) {
  const label::TemplateValues v = badgeValues();
  const label::LabelConfig label = label::DefaultLabelConfig();
  for (auto _ : state) {
    std::string z = label::ComposeTemplateBadge(label::kDefaultTemplate, v, label);
    benchmark::DoNotOptimize(z);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BadgeComposition);
BENCHMARK(BM_BadgeComposition)->Threads(2);

void BM_BadgeComposition_RescaledTemplate(benchmark::State& state) {
  const label::TemplateValues v = badgeValues();
  const label::LabelConfig label = label::DefaultLabelConfig();
  for (auto _ : state) {
    std::string z = label::ComposeTemplateBadge(kEventTemplate, v, label);
    benchmark::DoNotOptimize(z);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BadgeComposition_RescaledTemplate);

// The walk-up participant on a sticker and on an EPL2 printer: a 39-character QR text.
label::BadgeFields walkUp() {
  label::TemplateValues v = badgeValues();
  label::BadgeFields f = label::SampleBadgeFields();
  f.Name = v.Name;
  f.QR = v.QR;
  return f;
}

label::LabelConfig stickerLabel() {
  label::LabelConfig c = label::DefaultLabelConfig();
  c.Mode = "label";
  return c;
}

void BM_Sticker(benchmark::State& state) {
  const label::BadgeFields f = walkUp();
  const label::LabelConfig c = stickerLabel();
  for (auto _ : state) {
    std::string z = label::BuildZPLSticker(c, f);
    benchmark::DoNotOptimize(z);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sticker);

void BM_EPLBadge(benchmark::State& state) {
  const label::BadgeFields f = walkUp();
  const label::LabelConfig c = label::DefaultLabelConfig();
  for (auto _ : state) {
    std::string z = label::BuildEPLBadge(c, f);
    benchmark::DoNotOptimize(z);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EPLBadge);

void previewOf(benchmark::State& state, const std::string& payload, const char* language) {
  for (auto _ : state) {
    label::PreviewResult r = label::PreviewSVGSize(payload, language, 0, 0);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Preview_Template(benchmark::State& state) {
  previewOf(state, label::ComposeTemplateBadge(label::kDefaultTemplate, badgeValues(), label::DefaultLabelConfig()), "ZPL");
}
void BM_Preview_Sticker(benchmark::State& state) { previewOf(state, label::BuildZPLSticker(stickerLabel(), walkUp()), "ZPL"); }
void BM_Preview_EPL(benchmark::State& state) {
  previewOf(state, label::BuildEPLBadge(label::DefaultLabelConfig(), walkUp()), "EPL");
}
BENCHMARK(BM_Preview_Template)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Preview_Sticker)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Preview_EPL)->Unit(benchmark::kMicrosecond);

// Anchor for the badge: copying the default template's bytes.
void BM_Anchor_CopyTemplate(benchmark::State& state) {
  for (auto _ : state) {
    std::string z(label::kDefaultTemplate);
    benchmark::DoNotOptimize(z);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Anchor_CopyTemplate);

void BM_ApplyZPLMedia_Raw64K(benchmark::State& state) {
  const std::string z = raw64k();
  label::LabelConfig label = label::DefaultLabelConfig();
  label.Darkness = 20;
  label.OffsetXMM = 1.5;
  for (auto _ : state) {
    std::string out = label::ApplyZPLMedia(label::EnsureUTF8(z), label);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(z.size()));
}
BENCHMARK(BM_ApplyZPLMedia_Raw64K)->Unit(benchmark::kMicrosecond);

// Anchor for the RAW payload: copying its 64 KB.
void BM_Anchor_Copy64K(benchmark::State& state) {
  const std::string z = raw64k();
  for (auto _ : state) {
    std::string out(z);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(z.size()));
}
BENCHMARK(BM_Anchor_Copy64K)->Unit(benchmark::kMicrosecond);

// Keeps the per-iteration real time of each run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        // Per-operation time in seconds, whatever unit the run prints in; per thread for threaded runs.
        seconds_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations) * r.threads;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double badge = reporter.seconds("BM_BadgeComposition");
  double rescaled = reporter.seconds("BM_BadgeComposition_RescaledTemplate");
  double copyTpl = reporter.seconds("BM_Anchor_CopyTemplate");
  double raw = reporter.seconds("BM_ApplyZPLMedia_Raw64K");
  double copy64 = reporter.seconds("BM_Anchor_Copy64K");
  if (badge > 0) {
    std::printf("badge composition (100x50 mm, 61-character name): %.0f badges/s on one core "
                "(target >= 20000/s); anchor: template copy %.0f ns, badge = %.0fx the copy\n",
                1 / badge, copyTpl * 1e9, copyTpl > 0 ? badge / copyTpl : 0);
  }
  if (rescaled > 0) std::printf("rescaled event template (812x406 -> 799x384): %.0f badges/s\n", 1 / rescaled);
  for (const char* name : {"BM_Sticker", "BM_EPLBadge"}) {
    double t = reporter.seconds(name);
    if (t > 0) {
      std::printf("%s (walk-up, 39-character QR): %.0f/s on one core (target >= 20000/s); "
                  "anchor: template path %.0f/s, %.2fx its time\n",
                  name + 3, 1 / t, badge > 0 ? 1 / badge : 0, badge > 0 ? t / badge : 0);
    }
  }
  for (const char* name : {"BM_Preview_Template", "BM_Preview_Sticker", "BM_Preview_EPL"}) {
    double t = reporter.seconds(name);
    if (t > 0) {
      std::printf("%s: %.1f us (target < 1 ms); anchor: composing the template badge %.1f us, %.1fx\n", name + 3,
                  t * 1e6, badge * 1e6, badge > 0 ? t / badge : 0);
    }
  }
  if (raw > 0) {
    std::printf("ApplyZPLMedia on a 64 KB RAW payload: %.3f ms (target < 1 ms); anchor: 64 KB copy %.3f ms, "
                "%.0fx the copy\n",
                raw * 1e3, copy64 * 1e3, copy64 > 0 ? raw / copy64 : 0);
  }
  benchmark::Shutdown();
  return 0;
}
