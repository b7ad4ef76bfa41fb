/*
 * Replaces picture URLs in a kiosk configuration with base64 data URLs. InlineKioskImagesFull
 * parses the JSON and hands each known picture field to an Embedder, which resolves media paths
 * against the base URL, downloads each URL once and records whether anything changed and whether
 * every download succeeded. DownloadPictureDataURL fetches one picture within the size and time
 * limits.
 */
#include "cloud/kiosk_pictures.h"

#include <array>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "cloud/base64.h"
#include "cloud/http_transfer.h"
#include "common/json_read.h"
#include "common/text.h"

namespace cloud {
namespace {

constexpr std::string_view kMediaPrefix = "/api/v1/public/media/";

// One picture value being embedded; downloads of the same URL within one configuration are shared.
class Embedder {
 public:
  Embedder(std::stop_token stop, std::string_view base, const PictureLimits& limits)
      : stop_(std::move(stop)), base_(base), limits_(limits) {}

  // Cleared by any failed download; the caller uses it to decide whether the source counts as
  // applied.
  bool complete = true;
  // Set when any value was rewritten; without it the raw text is returned byte for byte.
  bool changed = false;

  void Visit(nlohmann::json& value) {
    if (!value.is_string()) return;
    const std::string& original = value.get_ref<const std::string&>();
    if (original.empty()) return;
    // Spaces are trimmed only for the check and the download; the stored value changes only on
    // success or for a resolved media path.
    std::string url(common::TrimSpace(original));
    bool media = common::StartsWith(url, kMediaPrefix);
    // A media path with no base URL stays relative and is then skipped by the scheme check,
    // without marking the configuration incomplete.
    if (media && !base_.empty()) url = base_ + url;
    if (!common::StartsWith(url, "http://") && !common::StartsWith(url, "https://")) return;
    auto embedded = Download(url);
    if (embedded) {
      value = *embedded;
      changed = true;
      return;
    }
    complete = false;
    // On failure a media path is still rewritten to its absolute URL; other failed URLs keep their
    // original text.
    if (media && url != original) {
      value = url;
      changed = true;
    }
  }

 private:
  std::optional<std::string> Download(const std::string& url) {
    auto it = done_.find(url);
    if (it == done_.end()) {
      auto r = DownloadPictureDataURL(stop_, url, limits_);
      // Failures are cached too, so a URL that failed is not retried within the same
      // configuration.
      it = done_.emplace(url, r ? std::optional<std::string>(std::move(*r)) : std::nullopt).first;
    }
    return it->second;
  }

  std::stop_token stop_;
  std::string base_;
  PictureLimits limits_;
  std::map<std::string, std::optional<std::string>> done_;
};

nlohmann::json* MutableMember(nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string SniffImageType(std::string_view b) {
  struct Rule {
    std::string_view prefix;
    std::string_view type;
  };
  static constexpr std::array<Rule, 7> kRules = {{
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
  }};
  // Prefixes are tried in table order and the first match wins.
  for (const auto& r : kRules) {
    if (common::StartsWith(b, r.prefix)) return std::string(r.type);
  }
  if (b.size() >= 14 && b.substr(0, 4) == "RIFF" && b.substr(8, 6) == "WEBPVP") return "image/webp";
  return "";
}

common::Result<std::string> DownloadPictureDataURL(std::stop_token stop, std::string_view url,
                                                   const PictureLimits& limits) {
  HttpRequest req;
  req.method = "GET";
  req.url = std::string(url);
  req.timeout = limits.timeout;
  // With max_bytes 1000 the transfer reads up to 1001 bytes, so a 1001-byte body fails the size
  // check below instead of being silently cut.
  req.max_body = limits.max_bytes + 1;  // one byte more tells an oversized picture apart
  auto resp = Perform(std::move(stop), req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299) return common::Failf("imagem respondeu HTTP {}", resp->status);
  if (resp->body.empty() || resp->body.size() > limits.max_bytes) {
    return common::Failf("imagem com tamanho inválido ({} bytes)", resp->body.size());
  }
  std::string type;
  // A declared image/ type is used as sent; otherwise the bytes are sniffed, and an unknown kind
  // falls back to image/jpeg.
  if (common::StartsWith(resp->content_type, "image/")) {
    type = resp->content_type;
  } else {
    type = SniffImageType(resp->body);
    if (type.empty()) type = "image/jpeg";
  }
  return "data:" + type + ";base64," + EncodeBase64(resp->body);
}

EmbeddedConfig InlineKioskImagesFull(std::stop_token stop, std::string_view raw, std::string_view base_url,
                                     const PictureLimits& limits) {
  nlohmann::json doc = common::ParseJSONOrDiscarded(raw);
  // Text that is not a JSON object is kept as is and counts as complete, so it is recorded as the
  // source and not retried.
  if (doc.is_discarded() || !doc.is_object()) return {std::string(raw), true};
  Embedder e(std::move(stop), base_url, limits);
  if (auto* slides = MutableMember(doc, "slides"); slides && slides->is_array()) {
    for (auto& slide : *slides) {
      if (!slide.is_object()) continue;
      if (auto* v = MutableMember(slide, "image_url")) e.Visit(*v);
    }
  }
  if (auto* op = MutableMember(doc, "operation"); op && op->is_object()) {
    if (auto* v = MutableMember(*op, "logo_url")) e.Visit(*v);
    if (auto* v = MutableMember(*op, "background_image_url")) e.Visit(*v);
  }
  if (auto* brand = MutableMember(doc, "brand"); brand && brand->is_object()) {
    if (auto* v = MutableMember(*brand, "logo_url")) e.Visit(*v);
  }
  if (!e.changed) return {std::string(raw), e.complete};
  // The dump replaces invalid UTF-8 instead of throwing.
  return {doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), e.complete};
}

std::string InlineKioskImages(std::stop_token stop, std::string_view raw, std::string_view base_url,
                              const PictureLimits& limits) {
  return InlineKioskImagesFull(std::move(stop), raw, base_url, limits).text;
}

}  // namespace cloud
